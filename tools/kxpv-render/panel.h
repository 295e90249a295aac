// --panel of kxpv-render: the Effect Controls panel of the Bind List as the simulated host paints
// it, for the instance's current parameter values.
#pragma once

#include <string>

#include "simhost/KXSimHost_Effect.h"

// Sizes the panel as the effect asks (UPDATE_PARAMS_UI), draws it and writes it as a PNG. False
// with a reason when it cannot be drawn or written (a build without cairo paints nothing).
bool kxpvWritePanel(KXSimEffect& effect, const std::string& path, std::string* error);
