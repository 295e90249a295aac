#include "simhost/KXSimHost_Plugin.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace {

std::string kxSimText(const char* text) { return text ? std::string(text) : std::string(); }

// Copies the file to a new temporary path; empty on failure.
std::string kxSimPrivateCopy(const std::string& path) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxsimhost-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return std::string();
  close(fd);
  std::ifstream in(path, std::ios::binary);
  std::ofstream out(name.data(), std::ios::binary | std::ios::trunc);
  if (!in || !out || !(out << in.rdbuf())) {
    unlink(name.data());
    return std::string();
  }
  return std::string(name.data());
}

}  // namespace

KXSimPlugin::~KXSimPlugin() {
  if (mLib) dlclose(mLib);
}

void* KXSimPlugin::symbol(const char* name) const { return mLib && name ? dlsym(mLib, name) : nullptr; }

bool KXSimPlugin::load(const std::string& path, bool privateImage) {
  if (loaded()) {
    mError = "a plug-in is already loaded";
    return false;
  }
  std::string openPath = path;
  if (privateImage) {
    openPath = kxSimPrivateCopy(path);
    if (openPath.empty()) {
      mError = "cannot copy plug-in " + path;
      return false;
    }
  }
  mLib = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!mLib) mError = kxSimText(dlerror());
  if (privateImage) unlink(openPath.c_str());  // the mapping stays valid
  if (!mLib) return false;
  mDataEntry = reinterpret_cast<PF_PluginDataEntryFunc>(dlsym(mLib, PF_PLUGIN_DATA_ENTRY_NAME));
  mEffectMain = reinterpret_cast<PF_EffectMainFunc>(dlsym(mLib, PF_EFFECT_MAIN_NAME));
  if (!mDataEntry || !mEffectMain) {
    mError = std::string("missing export ") +
             (!mDataEntry ? PF_PLUGIN_DATA_ENTRY_NAME : PF_EFFECT_MAIN_NAME);
    dlclose(mLib);
    mLib = nullptr;
    mDataEntry = nullptr;
    mEffectMain = nullptr;
    return false;
  }
  return true;
}

bool KXSimPlugin::attach(PF_PluginDataEntryFunc dataEntry, PF_EffectMainFunc effectMain) {
  if (loaded()) {
    mError = "a plug-in is already loaded";
    return false;
  }
  if (!dataEntry || !effectMain) {
    mError = "missing entry point";
    return false;
  }
  mDataEntry = dataEntry;
  mEffectMain = effectMain;
  mInProcess = true;
  return true;
}

PF_Err KXSimPlugin::callDataEntry(SPBasicSuite* basic, const char* hostName,
                                  const char* hostVersion) {
  if (!mDataEntry) return PF_Err_INVALID_CALLBACK;
  return mDataEntry(this, &KXSimPlugin::registrationCallback, basic, hostName, hostVersion);
}

PF_Err KXSimPlugin::registrationCallback(PF_PluginDataPtr data, const char* name,
                                         const char* matchName, const char* category,
                                         const char* entryPoint, A_long kind, A_long specMajor,
                                         A_long specMinor, A_long reservedInfo) {
  KXSimPlugin* self = static_cast<KXSimPlugin*>(data);
  if (!self) return PF_Err_BAD_CALLBACK_PARAM;
  KXSimRegistration reg;
  reg.name = kxSimText(name);
  reg.matchName = kxSimText(matchName);
  reg.category = kxSimText(category);
  reg.entryPoint = kxSimText(entryPoint);
  reg.kind = kind;
  reg.specMajor = specMajor;
  reg.specMinor = specMinor;
  reg.reservedInfo = reservedInfo;
  self->mRegistrations.push_back(reg);
  return self->mRegistrationResult;
}
