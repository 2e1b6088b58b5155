// The emitter library a sink forwards its lines to.
#include "common/logging/emitter_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "platform/machine/machine_root.h"

namespace common {

bool IsTrustedEmitterPath(const std::string& path) {
  try {
    const std::filesystem::path file(path);
    if (!file.is_absolute()) return false;
    std::error_code ec;
    // Resolving links and ".." first means the containment test below judges the real file, not
    // the spelling of the path. A file that does not exist gives an error here and so false.
    const std::filesystem::path real_file = std::filesystem::canonical(file, ec);
    if (ec) return false;
    const std::filesystem::path real_root = std::filesystem::canonical(platform::MachineRoot::current().directory(), ec);
    if (ec) return false;
    // Compares whole path components: with root /srv/m, /srv/m/lib/e.so passes, while /srv/m2/e.so
    // stops at "m2" and is refused.
    const auto [root_end, file_it] = std::mismatch(real_root.begin(), real_root.end(), real_file.begin(), real_file.end());
    if (root_end != real_root.end()) return false;
    struct stat st {};
    if (::stat(real_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
    return st.st_uid == ::geteuid() || st.st_uid == 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::unique_ptr<EmitterModule> EmitterModule::Load(const std::string& path) {
  if (!IsTrustedEmitterPath(path)) return nullptr;
  // RTLD_NOW makes an unresolved symbol fail here instead of during a later log call; RTLD_LOCAL
  // keeps the library's symbols out of later symbol lookups.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto entry = reinterpret_cast<framework::diagnostics::EmitFunction>(
      ::dlsym(handle, framework::diagnostics::kEmitEntryName));
  if (!entry) {
    ::dlclose(handle);
    return nullptr;
  }
  return std::make_unique<EmitterModule>(LoadedToken{}, handle, entry, path);
}

// The pointer from entry() dangles after this, so no call through it may still be running.
EmitterModule::~EmitterModule() { ::dlclose(handle_); }

}  // namespace common
