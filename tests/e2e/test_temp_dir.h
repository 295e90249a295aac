// A folder of the test's own under /tmp for the files it writes and the tool's output.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

// Makes the folder "/tmp/<prefix>-XXXXXX" under a name no other run holds; its path, or an empty
// text when it could not be made.
inline std::string kxTestMakeTempDir(const char* prefix)
{
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  return mkdtemp(&pattern[0]) ? pattern : std::string();
}

// Removes the folder and all it holds; nothing for an empty path.
inline void kxTestRemoveTempDir(const std::string& dir)
{
  if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
}

// A folder made by kxTestMakeTempDir that goes with the scope, also when an assertion ends the
// test early.
class KXTestTempDir {
 public:
  explicit KXTestTempDir(const char* prefix) : mPath(kxTestMakeTempDir(prefix)) {}
  ~KXTestTempDir() { kxTestRemoveTempDir(mPath); }
  KXTestTempDir(const KXTestTempDir&) = delete;
  KXTestTempDir& operator=(const KXTestTempDir&) = delete;
  // Its path; empty when it could not be made.
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
};
