// How many times the plug-in made one host call, counted in the host's call log since its
// captures were last cleared.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "simhost/KXSimHost.h"

inline long kxTestCallCount(const KXSimHost& host, const std::string& name)
{
  const std::vector<std::string> calls = host.captures().calls;
  return static_cast<long>(std::count(calls.begin(), calls.end(), name));
}
