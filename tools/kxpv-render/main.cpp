// kxpv-render: drives a built plug-in of this tree through the simulated host.
//   kxpv-render --list-params [--form windows|mac]
#include <cstring>
#include <iostream>
#include <string>

#include "list_params.h"

namespace {

int sUsage()
{
  std::cerr << "usage: kxpv-render --list-params [--form windows|mac]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv)
{
  bool listParams = false;
  std::string form = "mac";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list-params") == 0) {
      listParams = true;
    } else if (std::strcmp(argv[i], "--form") == 0 && i + 1 < argc) {
      form = argv[++i];
    } else {
      return sUsage();
    }
  }
  if (!listParams || (form != "windows" && form != "mac")) return sUsage();
  const std::string plugin = std::string(KXPV_PLUGIN_DIR) + "/KXPrismVeil_" + form + ".so";
  return kxpvListParams(plugin, std::cout, std::cerr);
}
