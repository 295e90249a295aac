// The effect's informational texts: the About text, and the Info and License buttons of the
// first parameter rows.
#pragma once

#include "hostsdk.h"

// The notices text the License button shows: the licence agreement and the notices of the
// components the effect builds on.
extern const char kKXLicenseText[];

// ABOUT: name, version and description into the return message; nothing in the editing host.
PF_Err KXAbout(PF_InData* in_data, PF_OutData* out_data);

// USER_CHANGED_PARAM of the Info button: name, version with build, and the credit lines.
PF_Err KXInfoButton(PF_InData* in_data, PF_OutData* out_data);

// USER_CHANGED_PARAM of the License button: the notices text in the host's information dialog,
// or a message saying where to find it. Never fails the command.
PF_Err KXLicenseButton(PF_InData* in_data, PF_OutData* out_data);
