// One frame rendered through the simulated host and the built plug-in, written as a PNG.
#pragma once

#include <ostream>
#include <string>

#include "args.h"

// The loadable plug-in of a platform form in this build tree.
std::string kxpvPluginPath(const std::string& form);

// Renders as the options say and writes the PNG. Returns the process exit code: 0 on success,
// 1 when the render or the files fail (told on `err`).
int kxpvRender(const KXPVOptions& options, const std::string& pluginPath, std::ostream& out, std::ostream& err);
