// --set "NAME=VALUE" of kxpv-render: finding the parameter and giving it the value.
#pragma once

#include <string>

#include "simhost/KXSimHost_Effect.h"

// Finds the parameter NAME names: a decimal index, a display name that only one settable
// parameter has, or "Group/Name" (Group the innermost group around it; "Outer/Inner/Name" names
// more of the groups). A display name the host had to cut to its 31 characters also matches the
// whole name. Returns the index, or -1 with a message.
PF_ParamIndex kxpvFindParam(const KXSimEffect& effect, const std::string& name, std::string* error);

// Applies one "NAME=VALUE" to the effect. False with a message for an unknown parameter, a type
// the command line cannot set, a malformed value or one outside the parameter's valid range.
bool kxpvSetParam(KXSimEffect& effect, const std::string& assignment, std::string* error);
