// This test binary runs on a machine without a Metal device (test_metal_machine.cpp); a test that
// needs one hands it back for its own duration. The Metal-like device reads the setting at each call.
#pragma once

#include <cstdlib>
#include <string>

class KXScopedMetalMachine {
 public:
  explicit KXScopedMetalMachine(bool withDevice)
  {
    const char* was = std::getenv("KX_METAL_DEVICE");
    mHad = was != nullptr;
    if (mHad) mWas = was;
    setenv("KX_METAL_DEVICE", withDevice ? "present" : "none", 1);
  }
  ~KXScopedMetalMachine()
  {
    if (mHad) {
      setenv("KX_METAL_DEVICE", mWas.c_str(), 1);
    } else {
      unsetenv("KX_METAL_DEVICE");
    }
  }
  KXScopedMetalMachine(const KXScopedMetalMachine&) = delete;
  KXScopedMetalMachine& operator=(const KXScopedMetalMachine&) = delete;

 private:
  bool mHad = false;
  std::string mWas;
};
