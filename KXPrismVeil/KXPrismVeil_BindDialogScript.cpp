// The bind dialog's text, run by the host's script engine. Kept in one piece, byte for byte:
// the engine sees exactly this text after the line that declares s_defaultRadio.
#include "KXPrismVeil_BindDialog.h"

// clang-format off
const char kKXBindDialogScript[] = R"KXJS(// KX Prism Veil: Bind Shape Layer dialog.
// The effect runs this text after one line that declares s_defaultRadio (1 preselects
// "Bind to existing layer", anything else "Create new Shape Layer") and reads the value
// of the last expression as its answer:
//   "CANCEL"            the user cancelled or closed the window;
//   "ERROR: <text>"     something failed; the effect shows the text to the user;
//   "DEFERRED:<name>"   a new shape layer of that name will be made at the next idle
//                       moment; the effect binds it once it exists;
//   "<id>"              the id of the existing layer to bind.
// After OK the answer carries the prefix "N|" (new layer chosen) or "E|" (existing layer
// chosen), which the effect keeps as the choice to preselect next time.
(function () {
    var result = "CANCEL";
    var comp = app.project.activeItem;
    if (!(comp && comp instanceof CompItem)) {
        return "ERROR: No active comp - open a comp before binding.";
    }

    var preferExisting = (typeof s_defaultRadio !== "undefined" && s_defaultRadio === 1);
    var baseName = "Prism Veil Shape ";

    // True when a layer of the composition already carries the name.
    function nameTaken(name) {
        for (var i = 1; i <= comp.numLayers; i++) {
            if (comp.layer(i).name === name) {
                return true;
            }
        }
        return false;
    }

    // The script the host runs at its next idle moment. A layer made while the effect's
    // panel event is still being handled would change the composition under the render that
    // sent the event, so the creation waits. It checks again that a composition is active
    // and swallows every error: a failed creation simply never gets bound.
    function creationScript(name) {
        return "(function () {" +
            "try {" +
            "var c = app.project.activeItem;" +
            "if (!(c && c instanceof CompItem)) { return; }" +
            "var layer = c.layers.addShape();" +
            "layer.name = \"" + name + "\";" +
            "var group = layer.property(\"ADBE Root Vectors Group\").addProperty(\"ADBE Vector Group\");" +
            "var rect = group.property(\"ADBE Vectors Group\").addProperty(\"ADBE Vector Shape - Rect\");" +
            "rect.property(\"ADBE Vector Rect Size\").setValue([300, 300]);" +
            "rect.property(\"ADBE Vector Rect Position\").setValue([0, 0]);" +
            "rect.property(\"ADBE Vector Rect Roundness\").setValue(70);" +
            "} catch (e) {}" +
            "})();";
    }

    // A modal window: a column whose children fill its width and stand at its top. The
    // "Source" panel holds the two choices, the tip and the list of the composition's layers;
    // the buttons sit below it on the right.
    var win = new Window("dialog", "KX Prism Veil - Bind Shape Layer");
    win.orientation = "column";
    win.alignChildren = ["fill", "top"];
    win.preferredSize.width = 400;

    var source = win.add("panel", undefined, "Source");
    source.orientation = "column";
    source.alignChildren = ["left", "top"];
    source.margins = 12;

    var radioNew = source.add("radiobutton", undefined, "Create new Shape Layer");
    var radioExisting = source.add("radiobutton", undefined, "Bind to existing layer");
    radioNew.value = !preferExisting;
    radioExisting.value = preferExisting;

    // The host skips effects that depend on layers it considers invisible, so a shape layer
    // at opacity 0 would leave the glass behind when dragged. The effect reads only paths,
    // never the fill, so a clear fill hides the layer safely.
    var tip = source.add("statictext", undefined,
        "Tip: don't hide the shape layer via layer Opacity = 0 - glass won't follow drags. " +
        "Use shape Fill opacity = 0 (or remove Fill) instead.", { multiline: true });
    tip.preferredSize = [360, 36];
    try {
        var font = win.graphics.font;
        tip.graphics.font = ScriptUI.newFont(font.name, "ITALIC", font.size);
        tip.graphics.foregroundColor =
            tip.graphics.newPen(tip.graphics.PenType.SOLID_COLOR, [0.55, 0.55, 0.55, 1], 1);
    } catch (styleError) {
        // Plain text where styling is not offered.
    }

    // Every layer of the composition, as its 1-based index, a full stop, a blank and its
    // name; ids[] keeps the layer ids in the same order. The list can be used only while
    // "Bind to existing layer" is chosen and it has items.
    var row = source.add("group");
    row.orientation = "row";
    row.add("statictext", undefined, "  Layer:");
    var list = row.add("dropdownlist", [0, 0, 260, 22]);
    var ids = [];
    for (var i = 1; i <= comp.numLayers; i++) {
        var layer = comp.layer(i);
        list.add("item", i + ". " + layer.name);
        ids.push(layer.id);
    }
    if (list.items.length > 0) {
        list.selection = 0;
    }
    list.enabled = preferExisting;

    radioNew.onClick = function () {
        list.enabled = false;
    };
    radioExisting.onClick = function () {
        list.enabled = list.items.length > 0;
    };

    var buttons = win.add("group");
    buttons.orientation = "row";
    buttons.alignment = "right";
    buttons.margins = [0, 8, 0, 0];
    var okButton = buttons.add("button", undefined, "OK", { name: "ok" });
    buttons.add("button", undefined, "Cancel", { name: "cancel" });

    // OK: a new layer gets the first free name "Prism Veil Shape <n>" (n from 1) and is
    // made later; an existing layer answers with its id; no layer chosen leaves "CANCEL".
    // The prefix records the choice even then, so the next dialog opens on it again.
    okButton.onClick = function () {
        var createNew = radioNew.value;
        try {
            if (createNew) {
                var n = 1;
                while (nameTaken(baseName + n)) {
                    n++;
                }
                var name = baseName + n;
                app.scheduleTask(creationScript(name), 50, false);
                result = "DEFERRED:" + name;
            } else if (list.selection !== null) {
                result = String(ids[list.selection.index]);
            }
        } catch (e) {
            result = "ERROR: " + e.toString();
        }
        result = (createNew ? "N|" : "E|") + result;
        win.close();
    };

    // Cancel and the close box answer "CANCEL" with no prefix.
    win.show();
    return result;
})();
)KXJS";
// clang-format on

const size_t kKXBindDialogScriptLength = sizeof(kKXBindDialogScript) - 1;
