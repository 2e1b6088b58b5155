// dune9x-ca-host: runs one custom action as the installer's custom-action
// host does: loads the library, makes an installer session with the given
// properties and database, calls the entry point with the session's handle
// and prints what came of it (see ca_host_options.h).
// Exit codes: 0 the entry point ran (its result is printed), 2 a bad command
// line, 3 the library could not be loaded, 4 it has no such entry point.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/installer/msi_api.h"
#include "platform/machine/machine_root.h"
#include "platform/modules/module_loader.h"
#include "tools/ca_host/ca_host_options.h"

namespace {

using EntryPoint = std::uint32_t(platform::MsiHandle);

struct HostLibrary {
  void* host_handle = nullptr;  // a library named by its host path
  std::optional<platform::Library> windows_library;
  ~HostLibrary() {
    if (host_handle != nullptr) ::dlclose(host_handle);
  }
  EntryPoint* function(const std::string& name) const {
    void* symbol = host_handle != nullptr ? ::dlsym(host_handle, name.c_str())
                                          : platform::get_proc_address(windows_library->handle(), name);
    return reinterpret_cast<EntryPoint*>(symbol);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string complaint;
  std::optional<ca_host::Options> options = ca_host::parse_options(words, complaint);
  if (!options) {
    std::fprintf(stderr, "dune9x-ca-host: %s\n", complaint.c_str());
    return 2;
  }
  if (!options->root.empty()) ::setenv(platform::MachineRoot::kEnvironmentVariable, options->root.c_str(), 1);
  platform::set_process_bitness(options->bitness);

  HostLibrary library;
  if (options->library.starts_with("/")) {
    library.host_handle = ::dlopen(options->library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.host_handle == nullptr) {
      std::fprintf(stderr, "dune9x-ca-host: cannot load %s: %s\n", options->library.c_str(), ::dlerror());
      return 3;
    }
  } else {
    platform::ModuleError error;
    library.windows_library = platform::Library::load(options->library, &error);
    if (!library.windows_library) {
      std::fprintf(stderr, "dune9x-ca-host: cannot load %s: %s\n", options->library.c_str(), error.detail.c_str());
      return 3;
    }
  }
  EntryPoint* entry = library.function(options->entry_point);
  if (entry == nullptr) {
    std::fprintf(stderr, "dune9x-ca-host: %s has no entry point %s\n", options->library.c_str(),
                 options->entry_point.c_str());
    return 4;
  }

  auto session = std::make_shared<platform::InstallerSession>(options->database, options->phase);
  for (const auto& [name, value] : options->properties) session->set_property(name, value);
  session->set_message_answer(options->message_answer);
  std::uint32_t result = 0;
  {
    platform::ScopedMsiHandle handle(platform::open_session_handle(session));
    result = entry(handle.get());
  }
  std::fputs(ca_host::report(result, options->properties, *session).c_str(), stdout);
  return 0;
}
