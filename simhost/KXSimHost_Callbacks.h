// The function tables the host hands the effect with every command: the interact callbacks,
// the utility callbacks (handles and the C library) and the basic suite. Each call finds its
// host through KXSimHost::current() or the effect reference it carries.
#pragma once

#include "hostsdk.h"

class KXSimHost;

const PF_InteractCallbacks& kxSimInteractCallbacks();
PF_UtilCallbacks* kxSimUtilCallbacks();
SPBasicSuite* kxSimBasicSuite();
// The host's C library table, shared by the utility callbacks and the PF ANSI Suite.
const PF_ANSICallbacks& kxSimAnsiCallbacks();

// What every host call does first: find the current host, log the call by name and ask the
// fault table. Null with *err set when there is no host or the call is to fail.
KXSimHost* kxSimEnterCall(const char* call, A_Err* err);
