// The parameter listing of kxpv-render: what a platform form declares at parameter setup, one
// tab-separated line per parameter (index 0, the input layer, included).
#pragma once

#include <ostream>
#include <string>

#include "simhost/KXSimHost_Params.h"

// One line, without its line feed: index, id, type, name, default, valid_min, valid_max,
// slider_min, slider_max, precision, flags; "-" where a column does not apply.
std::string kxpvParamLine(int index, const KXSimParam& param);

// Loads the plug-in, runs global and parameter setup and writes every parameter's line.
// Returns the process exit code; failures are told on `err`.
int kxpvListParams(const std::string& pluginPath, std::ostream& out, std::ostream& err);
