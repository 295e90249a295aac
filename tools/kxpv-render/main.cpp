// kxpv-render: drives a built plug-in of this tree through the simulated host: lists its
// parameters, or renders one frame over a picture (or the built-in test picture) to a PNG.
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "args.h"
#include "list_params.h"
#include "render.h"

int main(int argc, char** argv)
{
  KXPVOptions options;
  std::string error;
  if (!kxpvParseArgs(argc, argv, &options, &error)) {
    std::cerr << "kxpv-render: " << error << "\n" << kxpvUsage();
    return 2;
  }
  const std::string plugin = kxpvPluginPath(options.form);
  try {
    if (options.listParams) return kxpvListParams(plugin, std::cout, std::cerr);
    return kxpvRender(options, plugin, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "kxpv-render: out of memory\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "kxpv-render: " << e.what() << "\n";
    return 1;
  }
}
