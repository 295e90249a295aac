// PF World Suite 2 as the host serves it: new and dispose world, and the pixel format of a world
// the host made. Each call is logged and can be made to fail by its name ("PF_NewWorld",
// "PF_DisposeWorld", "PF_GetPixelFormat"); a world the host never made has no format
// (PF_Err_BAD_CALLBACK_PARAM).
#pragma once

#include "simhost/KXSimHost_Suites.h"

void kxSimAddWorldSuite(KXSimSuites& suites);
