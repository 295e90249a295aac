/*
 * Obtains the two entry points of a plug-in, either from a shared library or as pointers handed in
 * by the caller, and collects what the plug-in registers. Loading can work on a temporary copy,
 * checks that the file is complete, opens it and then looks up both exports; a failure leaves a
 * reason in mError and no open library. The data entry may be called only after one of the two
 * ways has succeeded. It reports back through a static callback, which appends to the list of the
 * object that made the call.
 */
#include "simhost/KXSimHost_Plugin.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string kxSimText(const char* text) { return text ? std::string(text) : std::string(); }

// Copies the file to a new temporary path. Empty with a reason on failure, and nothing left
// behind: a short copy (a full temporary folder) would load and die of a bus error at the first
// page past its end.
std::string kxSimPrivateCopy(const std::string& path, std::string* error) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxsimhost-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkstemp replaces the trailing X characters in place, so it needs a writable, terminated
  // buffer, which afterwards holds the real path.
  name.push_back('\0');
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = "cannot open plug-in " + path + ": " + std::strerror(errno);
    return std::string();
  }
  struct stat info;
  if (fstat(in, &info) != 0) {
    *error = "cannot read plug-in " + path + ": " + std::strerror(errno);
    close(in);
    return std::string();
  }
  const int out = mkstemp(name.data());
  if (out < 0) {
    *error = "cannot create a copy of plug-in " + path + " in " + pattern + ": " + std::strerror(errno);
    close(in);
    return std::string();
  }
  std::string failure;
  off_t copied = 0;
  std::vector<char> buffer(1 << 16);
  while (failure.empty()) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    // An interrupted read has taken nothing from the file, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = std::string("cannot read it: ") + std::strerror(errno);
    if (got <= 0) break;
    for (ssize_t done = 0; done < got && failure.empty();) {
      // A write may accept only part of the block. If 40000 of 65536 bytes go out, the next round
      // starts at byte 40000 and offers the remaining 25536.
      const ssize_t put = write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      // A write that returns 0 sets no errno, so a full disk is reported in its place. Treating 0
      // as a failure also keeps this loop from running forever.
      if (put <= 0) failure = std::string("cannot write the copy: ") + std::strerror(put < 0 ? errno : ENOSPC);
      if (put > 0) done += put;
    }
    copied += got;
  }
  // The size was taken before copying, so this also catches a source that grew or shrank in the
  // meantime.
  if (failure.empty() && copied != info.st_size) failure = "the copy is short";
  // Some file systems report a delayed write error only at close, so its result counts as part of
  // the copy.
  if (close(out) != 0 && failure.empty()) failure = std::string("cannot close the copy: ") + std::strerror(errno);
  close(in);
  if (!failure.empty()) {
    unlink(name.data());
    *error = "cannot copy plug-in " + path + " to " + name.data() + ": " + failure;
    return std::string();
  }
  return std::string(name.data());
}

// Whether the file holds every byte its loadable segments map. The loader maps segments past
// the end of a short file without a word, and the first touch of such a page is a bus error,
// so a cut file is refused here with a reason (naming `name`, the file the caller gave). Files that are not 64-bit ELF are left to the
// loader, which refuses them itself.
bool kxSimSegmentsInFile(const std::string& path, const std::string& name, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // the loader says why
  struct stat info;
  Elf64_Ehdr header;
  bool ok = true;
  if (fstat(fd, &info) == 0 && pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64) {
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // This sum can wrap around for a huge offset, which is why e_phoff is also compared with the
    // size by itself below.
    const uint64_t tableEnd = header.e_phoff + static_cast<uint64_t>(header.e_phnum) * sizeof(Elf64_Phdr);
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phoff > size || tableEnd > size ||
        pread(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), static_cast<off_t>(header.e_phoff)) !=
            static_cast<ssize_t>(segments.size() * sizeof(Elf64_Phdr))) {
      *error = "cannot load plug-in " + name + ": the file (" + std::to_string(size) +
               " bytes) is cut short inside its program headers";
      ok = false;
    }
    for (size_t i = 0; ok && i < segments.size(); ++i) {
      const Elf64_Phdr& s = segments[i];
      // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction from
      // going below zero. With 1000 bytes in the file, a segment at 800 with 300 bytes fails
      // because only 200 are left. The size in memory is not tested, since the part beyond
      // p_filesz is zero-filled and needs no file bytes.
      if (s.p_type == PT_LOAD && (s.p_offset > size || s.p_filesz > size - s.p_offset)) {
        *error = "cannot load plug-in " + name + ": the file (" + std::to_string(size) +
                 " bytes) is cut short inside a loadable segment that ends at byte " +
                 std::to_string(s.p_offset + s.p_filesz);
        ok = false;
      }
    }
  }
  close(fd);
  return ok;
}

}  // namespace

KXSimPlugin::~KXSimPlugin() {
  // After this, function pointers and static data taken from the library are no longer valid, so
  // whatever uses them must be finished first.
  if (mLib) dlclose(mLib);
}

// Gives null for a plug-in taken over by attach as well, since there is no library handle to
// search.
void* KXSimPlugin::symbol(const char* name) const { return mLib && name ? dlsym(mLib, name) : nullptr; }

bool KXSimPlugin::load(const std::string& path, bool privateImage) {
  if (loaded()) {
    mError = "a plug-in is already loaded";
    return false;
  }
  std::string openPath = path;
  // The dynamic loader hands back the existing image when the same file is opened again. A copy is
  // a different file, so it gets an image with its own global variables.
  if (privateImage) {
    openPath = kxSimPrivateCopy(path, &mError);
    if (openPath.empty()) return false;
  }
  if (kxSimSegmentsInFile(openPath, path, &mError)) {
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call.
    // RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded after it.
    mLib = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!mLib) mError = kxSimText(dlerror());
  }
  // This comes before the test of mLib so that the temporary file is also removed when the check
  // or the loading failed.
  if (privateImage) unlink(openPath.c_str());  // the mapping stays valid
  if (!mLib) return false;
  mDataEntry = reinterpret_cast<PF_PluginDataEntryFunc>(dlsym(mLib, PF_PLUGIN_DATA_ENTRY_NAME));
  mEffectMain = reinterpret_cast<PF_EffectMainFunc>(dlsym(mLib, PF_EFFECT_MAIN_NAME));
  // Both exports are required. If both are missing, the message names the data entry, and
  // everything is reset so that no pointer into the closed library remains.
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
  // No library handle is set on this path, so the destructor closes nothing and the caller must
  // keep the functions available.
  mInProcess = true;
  return true;
}

PF_Err KXSimPlugin::callDataEntry(SPBasicSuite* basic, const char* hostName,
                                  const char* hostVersion) {
  if (!mDataEntry) return PF_Err_INVALID_CALLBACK;
  // The object passes itself as the opaque data pointer, which the plug-in has to hand back
  // unchanged to the callback.
  return mDataEntry(this, &KXSimPlugin::registrationCallback, basic, hostName, hostVersion);
}

// Being static, it can be passed as a plain function pointer and finds its object through data.
// The texts are copied into strings, with null becoming empty, so the record does not depend on
// the plug-in's memory.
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
  // The entry is stored even when the configured result is an error. The list is not cleared here
  // or in callDataEntry, so a second call adds its entries after the first ones.
  self->mRegistrations.push_back(reg);
  return self->mRegistrationResult;
}
