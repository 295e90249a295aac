// The function tables the host hands the effect with every command: the interact callbacks,
// the utility callbacks (handles and the C library) and the basic suite. Each call finds its
// host through KXSimHost::current() or the effect reference it carries.
#pragma once

#include "hostsdk.h"

const PF_InteractCallbacks& kxSimInteractCallbacks();
PF_UtilCallbacks* kxSimUtilCallbacks();
SPBasicSuite* kxSimBasicSuite();
// The host's C library table, shared by the utility callbacks and the PF ANSI Suite.
const PF_ANSICallbacks& kxSimAnsiCallbacks();
