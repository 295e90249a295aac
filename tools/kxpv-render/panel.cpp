/*
 * Paints the effect's panel at the size the effect asks for and saves it as a PNG, giving up early
 * when the build cannot paint or the parameter is absent.
 */
#include "panel.h"

#include "picture_io.h"
#include "simhost/KXSimHost_Panel.h"

namespace {

const PF_ParamIndex kBoundShapes = 103;

}  // namespace

bool kxpvWritePanel(KXSimEffect& effect, const std::string& path, std::string* error)
{
  if (!KXSimCanvas::paints()) {
    *error = "this build cannot paint the panel: cairo was not found when it was configured";
    return false;
  }
  if (!effect.validIndex(kBoundShapes)) {
    *error = "the effect has no Bind List parameter";
    return false;
  }
  // Must run before the size is read below; its error is held until the font caches are released.
  PF_Err err = effect.updateParamsUI();
  const PF_ParamDef& def = effect.param(kBoundShapes).current;
  const A_long width = def.ui_width > 0 ? def.ui_width : 400;
  const A_long height = def.ui_height > 0 ? def.ui_height : 380;
  KXSimPicture picture;
  {
    // This scope destroys the panel before the font caches go, so the picture is taken out first.
    KXSimPanel panel(effect, PF_Rect{0, 0, width, height});
    if (err == PF_Err_NONE) err = panel.draw().err;
    picture = panel.canvas().picture();
  }
  // The tool paints once: the font caches go back at once.
  KXSimCanvas::releaseFontCaches();
  if (err != PF_Err_NONE) {
    *error = "the panel could not be drawn, error " + std::to_string(err);
    return false;
  }
  return kxpvWritePng(path, picture, error);
}
