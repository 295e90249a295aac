// Loading a built plug-in: dlopen (RTLD_LOCAL), the two exported entry points, and what the
// plug-in registers through PluginDataEntryFunction.
#pragma once

#include <string>
#include <vector>

#include "hostsdk.h"

// One effect as the plug-in registered it.
struct KXSimRegistration {
  std::string name;
  std::string matchName;
  std::string category;
  std::string entryPoint;
  A_long kind = 0;
  A_long specMajor = 0;
  A_long specMinor = 0;
  A_long reservedInfo = 0;
};

class KXSimPlugin {
 public:
  KXSimPlugin() = default;
  ~KXSimPlugin();
  KXSimPlugin(const KXSimPlugin&) = delete;
  KXSimPlugin& operator=(const KXSimPlugin&) = delete;

  // Opens the plug-in. With privateImage the file is first copied to a fresh temporary path,
  // so this load gets process-wide state of its own, as in a freshly started host.
  bool load(const std::string& path, bool privateImage);
  // Takes entry points that are already in this process (a test's own effect).
  bool attach(PF_PluginDataEntryFunc dataEntry, PF_EffectMainFunc effectMain);
  // Calls PluginDataEntryFunction and records every registration; its result.
  PF_Err callDataEntry(SPBasicSuite* basic, const char* hostName, const char* hostVersion);

  bool loaded() const { return mLib != nullptr || mInProcess; }
  // Loaded from a file, so unloaded with this object.
  bool fromImage() const { return mLib != nullptr; }
  const std::string& error() const { return mError; }
  PF_EffectMainFunc effectMain() const { return mEffectMain; }
  PF_PluginDataEntryFunc dataEntry() const { return mDataEntry; }
  const std::vector<KXSimRegistration>& registrations() const { return mRegistrations; }
  // Another symbol the loaded image exports (what a tool on the machine reads of a platform
  // library built into it), or null.
  void* symbol(const char* name) const;
  // Every registration callback result can be forced (a host that refuses registration).
  void setRegistrationResult(PF_Err err) { mRegistrationResult = err; }

 private:
  static PF_Err registrationCallback(PF_PluginDataPtr data, const char* name,
                                     const char* matchName, const char* category,
                                     const char* entryPoint, A_long kind, A_long specMajor,
                                     A_long specMinor, A_long reservedInfo);
  void* mLib = nullptr;
  bool mInProcess = false;
  std::string mError;
  PF_EffectMainFunc mEffectMain = nullptr;
  PF_PluginDataEntryFunc mDataEntry = nullptr;
  std::vector<KXSimRegistration> mRegistrations;
  PF_Err mRegistrationResult = PF_Err_NONE;
};
