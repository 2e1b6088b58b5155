// RegSvr32.exe, the system's registration tool: loads the named module and
// calls its registration entry point through COM-lite.
//   RegSvr32 [/s] [/u] MODULE
// /u calls DllUnregisterServer instead of DllRegisterServer; /s keeps the
// outcome off the output. The copy in the 32-bit system folder is the 32-bit
// tool, so a module it registers writes the 32-bit registry view.
// Exit codes as the system's: 0 done, 1 a bad command line, 3 the module
// can't be loaded, 4 it has no such entry point, 5 the entry point failed.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/bitness.h"
#include "platform/com/class_registry.h"
#include "platform/com/hresult.h"
#include "platform/files/known_folders.h"
#include "platform/modules/module_loader.h"
#include "platform/text/case_fold.h"
#include "tools/system_programs/system_program.h"

namespace {

enum Exit { kDone = 0, kBadArguments = 1, kCannotLoad = 3, kNoEntry = 4, kFailed = 5 };

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  bool silent = false;
  bool unregister = false;
  std::string module_path;
  for (const std::string& word : words) {
    const std::string lower = platform::ascii_lower(word);
    if (lower == "/s" || lower == "-s") {
      silent = true;
    } else if (lower == "/u" || lower == "-u") {
      unregister = true;
    } else if (word.starts_with("/") || word.starts_with("-") || !module_path.empty()) {
      return system_programs::Fail(silent, kBadArguments, "RegSvr32: unknown or extra argument '" + word + "'");
    } else {
      module_path = word;
    }
  }
  if (module_path.empty()) return system_programs::Fail(silent, kBadArguments, "RegSvr32: no module named");
  system_programs::TakeBitnessFromFolder();

  platform::ModuleError error;
  std::optional<platform::Library> module = platform::Library::load(module_path, &error);
  if (!module) {
    return system_programs::Fail(silent, kCannotLoad,
                                 "RegSvr32: the module \"" + module_path + "\" failed to load: " + error.detail);
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto* call = module->function<platform::DllRegisterServerFunction>(entry);
  if (call == nullptr) {
    return system_programs::Fail(silent, kNoEntry,
                                 "RegSvr32: the module \"" + module_path + "\" has no entry point " + entry);
  }
  const platform::HRESULT hr = call();
  if (hr != platform::S_OK) {
    return system_programs::Fail(silent, kFailed,
                                 "RegSvr32: " + std::string(entry) + " in \"" + module_path +
                                     "\" failed: " + platform::describe_hresult(hr));
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry, module_path.c_str());
  return kDone;
}
