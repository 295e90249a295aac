#include "KXPrismVeil_BindPanel.h"

// Until the panel lands, its events are left unhandled.

PF_Err KXBindPanelEvent(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*)
{
  return PF_Err_NONE;
}
