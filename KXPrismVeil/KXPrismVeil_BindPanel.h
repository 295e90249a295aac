// The Bind List panel: the custom control of "Bound Shapes" in the Effect Controls window.
#pragma once

#include "hostsdk.h"

// EVENT: draws the panel and answers its clicks and cursor.
PF_Err KXBindPanelEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                        void* extra);
