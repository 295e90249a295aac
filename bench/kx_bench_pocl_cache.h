// A fresh PoCL cache for one benchmark run, so the first OpenCL build and the first launch of each
// kernel in the run are cold; removed when the run ends.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class KXBenchColdPoclCache {
 public:
  KXBenchColdPoclCache()
  {
    char dir[] = "/tmp/kxpv-pocl-cold-XXXXXX";
    if (mkdtemp(dir)) {
      mDir = dir;
      setenv("POCL_CACHE_DIR", dir, 1);
    }
  }
  ~KXBenchColdPoclCache()
  {
    std::error_code ignored;
    if (!mDir.empty()) std::filesystem::remove_all(mDir, ignored);
  }
  KXBenchColdPoclCache(const KXBenchColdPoclCache&) = delete;
  KXBenchColdPoclCache& operator=(const KXBenchColdPoclCache&) = delete;

 private:
  std::string mDir;
};

// The whole run of a benchmark program on a fresh PoCL cache.
inline int kxBenchMainOnColdPoclCache(int argc, char** argv)
{
  KXBenchColdPoclCache cache;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
