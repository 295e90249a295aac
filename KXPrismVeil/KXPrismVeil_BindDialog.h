// The bind dialog: a click on a row's "Bind" or "Re-bind" runs a modal dialog in the host's
// script engine, which either names an existing layer to bind at once or has a new shape layer
// made at the host's next idle moment (made inside the panel event, it would change the
// composition under the render that sent the event). The new layer is bound by the deferred
// bind, on a later panel event of the same instance, once it exists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_aegp.h"
#include "hostsdk.h"

// The dialog's text (6,445 characters), run after the line "var s_defaultRadio = <choice>;".
extern const char kKXBindDialogScript[];
extern const size_t kKXBindDialogScriptLength;

constexpr size_t kKXBindDialogScriptBufferBytes = 12288;
constexpr size_t kKXBindDialogAnswerBytes = 256;  // at most 255 characters of the answer are read
constexpr size_t kKXPendingAutoBindNameBytes = 128;
constexpr int32_t kKXPendingAutoBindEvents = 60;  // looked for on 59 events, dropped on the 60th

// The dialog's last choice: 0 "Create new Shape Layer", 1 "Bind to existing layer". One value
// for the whole process, 0 at load, not saved; only panel events touch it.
enum : uint8_t { kKXBindChoiceNewLayer = 0, kKXBindChoiceExistingLayer = 1 };
extern uint8_t g_kxLastShapeListDialogChoice;

// The one deferred bind of the whole process, tagged with its effect instance; not saved.
struct KXPendingAutoBind {
  PF_ProgPtr instance;                     // whose row waits
  int32_t row;
  char name[kKXPendingAutoBindNameBytes];  // the awaited layer name, at most 127 characters
  int32_t countdown;                       // panel events of the instance left
  bool active;
};
extern KXPendingAutoBind g_kxPendingAutoBind;

// ---- The answer ----------------------------------------------------------------------------

enum class KXBindAnswerKind {
  kNothing,   // empty, "CANCEL", or no positive layer id
  kError,     // "ERROR:..." for the user
  kDeferred,  // "DEFERRED:<name>"
  kLayer      // the id of an existing layer
};

struct KXBindAnswer {
  KXBindAnswerKind kind = KXBindAnswerKind::kNothing;
  int choice = -1;              // 0 or 1 when the answer carried "N|" or "E|"
  AEGP_LayerIDVal layerId = 0;  // kLayer
  const char* text = nullptr;   // kError: the whole message; kDeferred: the name (into the answer)
};

// Reads the dialog's answer: an optional "N|" / "E|" choice prefix, then "CANCEL", "ERROR:...",
// "DEFERRED:<name>" or a layer id.
KXBindAnswer kxParseBindAnswer(const char* answer);

// The leading decimal number of the text (after blanks, with an optional sign), read as a
// signed number: true only for 1 to 4294967295, the range of a layer id. "-5" and numbers
// beyond the range are no id.
bool kxParseLayerId(const char* text, AEGP_LayerIDVal* id);

// "var s_defaultRadio = <choice>;\n" followed by the dialog's text; false when it does not fit.
bool kxBuildBindDialogScript(uint8_t choice, char* buffer, size_t size);

// ---- Running it ----------------------------------------------------------------------------

// The bind action for `row` of the block in `bound` (parameter 103, unlocked while this runs).
// Returns true when the block changed (an existing layer was bound); messages go to out_data.
bool kxRunBindDialog(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* bound, A_long row);

// The deferred-bind step, run first in every panel event: counts the instance's pending bind
// down, looks for its layer by name and binds it to the waiting row when found.
void kxDeferredBindStep(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* bound,
                        PF_EventExtra* event);
