// Setting up a machine root as a new Windows system.
#include "tools/system_programs/machine_setup.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/product/product_identity.h"
#include "emulator/install/bridge_install.h"
#include "framework/memmgr/memmgr_interfaces.h"
#include "platform/com/class_registry.h"
#include "platform/com/hresult.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_creation.h"
#include "platform/machine/machine_db.h"
#include "platform/modules/module_loader.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/text/case_fold.h"
#include "tools/device_install/scanner_installation.h"

namespace system_programs {

namespace {

namespace fs = std::filesystem;

// Brings a machine root to the state of a newly installed Windows system. SetUpMachine creates the
// machine, then its folders, registry keys and system programs, then registers the memory manager
// for both registry views, and installs the USB bridge last. The order counts: registration loads
// files the copy step has placed, and the 32-bit one runs through the placed RegSvr32. A failing
// step throws with the path or key concerned, and what was done before it stays. Running it again
// is expected: up-to-date files are not copied and existing registrations are not repeated.
constexpr const char* kFolders[] = {"C:\\Log",
                                    "C:\\ProgramData",
                                    "C:\\Program Files\\Common Files",
                                    "C:\\Program Files (x86)\\Common Files",
                                    "C:\\Windows\\System32",
                                    "C:\\Windows\\SysWOW64",
                                    "C:\\Windows\\INF",
                                    "C:\\Windows\\Installer",
                                    "C:\\Windows\\Twain_32",
                                    "C:\\Windows\\Twain_64",
                                    "C:\\Windows\\System32\\DriverStore\\FileRepository"};

using product::kUninstallKey;
// Created in the 64-bit view. The uninstall key is kept out of this list because it belongs in the
// 32-bit one.
constexpr const char* kKeys[] = {"SYSTEM\\CurrentControlSet\\Services",
                                 "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}"};

// The maker's framework brings the memory manager the pipeline host uses,
// and a 32-bit one for 32-bit clients (the button application's data source).
constexpr const char* kMemoryManager = "C:\\Program Files\\Common Files\\Kestrelon\\MRVMemMgr.dll";
constexpr const char* kMemoryManagerX86 = "C:\\Program Files (x86)\\Common Files\\Kestrelon\\MRVMemMgr.dll";
// The folder decides what this program is: the same build is also placed in System32, and each
// copy takes its bitness from where it lies.
constexpr const char* kRegSvr32X86 = "C:\\Windows\\SysWOW64\\RegSvr32.exe";
// One minute for the 32-bit registration to finish before it counts as hung.
constexpr std::uint32_t kRegistrationWaitMs = 60000;

// Pairs a file from the build, named by its host path, with the Windows path it gets on the
// machine.
struct SystemProgram {
  const char* built;
  const char* windows_path;
};
// One build can fill two places: RegSvr32 and the memory manager each appear once for 64-bit and
// once for 32-bit use.
constexpr SystemProgram kPrograms[] = {
    {DUNE9X_REGSVR32_BUILD_PATH, "C:\\Windows\\System32\\RegSvr32.exe"},
    {DUNE9X_REGSVR32_BUILD_PATH, kRegSvr32X86},
    {DUNE9X_NET_BUILD_PATH, "C:\\Windows\\System32\\net.exe"},
    {DUNE9X_NEWDEV_BUILD_PATH, "C:\\Windows\\System32\\newdev.dll"},
    {DUNE9X_MEMMGR_BUILD_PATH, kMemoryManager},
    {DUNE9X_MEMMGR_BUILD_PATH, kMemoryManagerX86},
};

// Gives the host path behind a Windows path on this machine. A path that can't be mapped throws,
// so callers use the result without a check.
fs::path Host(const platform::MachineRoot& root, const std::string& windows_path) {
  const platform::MappedPath mapped = platform::map_windows_path(windows_path, root);
  if (!mapped) throw std::runtime_error("cannot map " + windows_path + ": " + mapped.message());
  return mapped.host();
}

// Registers the 64-bit memory manager inside this process, by loading it and calling its entry
// point. It takes no root, unlike its 32-bit counterpart, which hands the root to a child process.
void RegisterMemoryManager() {
  platform::ModuleError error;
  std::optional<platform::Library> module = platform::Library::load(kMemoryManager, &error);
  if (!module) throw std::runtime_error(std::string("cannot load ") + kMemoryManager + ": " + error.detail);
  auto* register_server = module->function<platform::DllRegisterServerFunction>("DllRegisterServer");
  // A missing entry point and a failing one end in the same message. Only S_OK passes; another
  // success code such as S_FALSE counts as a failure.
  if (register_server == nullptr || register_server() != platform::S_OK) {
    throw std::runtime_error(std::string("cannot register ") + kMemoryManager);
  }
}

// The 32-bit registration tool writes the 32-bit registry view.
void RegisterMemoryManagerX86(const platform::MachineRoot& root) {
  platform::SpawnOptions options;
  // The host needs its own path to start the program, while the arguments stay Windows paths,
  // which the tool resolves on the machine.
  options.program = Host(root, kRegSvr32X86);
  // /s keeps the tool's messages off the output; a failure still shows in its exit code.
  options.arguments = {kRegSvr32X86, "/s", kMemoryManagerX86};
  // The child finds its machine through this variable, so the registration lands in the registry
  // of this root.
  options.environment = {{platform::MachineRoot::kEnvironmentVariable, root.directory().string()}};
  platform::SpawnResult started = platform::Process::spawn(options);
  if (!started.process) throw std::runtime_error(std::string("cannot start ") + kRegSvr32X86 + ": " + started.detail);
  // A child that runs over the time is ended before the throw, so it can't go on writing the
  // registry after setup has given up.
  if (started.process->wait(kRegistrationWaitMs) != platform::WaitResult::Signaled) {
    started.process->terminate(1);
    throw std::runtime_error(std::string("no end to the registration of ") + kMemoryManagerX86);
  }
  // RegSvr32 ends with 3 when the module can't be loaded, 4 when it has no entry point and 5 when
  // that fails, so the number in the message tells which.
  if (started.process->exit_code() != 0) {
    throw std::runtime_error(std::string("cannot register ") + kMemoryManagerX86 + ": RegSvr32 ended " +
                             std::to_string(started.process->exit_code()));
  }
}

// The memory manager's classes served by `module` in the registry `view`
// already: a machine set up before registers nothing again, so it needs no
// room on its disk (a full disk still lets an installed package come off).
bool MemoryManagerRegistered(const char* module, platform::RegSam view) {
  // All of these classes must be present. One missing or served by another module is enough to
  // register again, which also completes a registration that was cut short.
  for (const platform::CLSID& clsid : {memmgr::CLSID_VBuffer, memmgr::CLSID_RasterBlocks,
                                       memmgr::CLSID_RasterBlockDescriptor, memmgr::CLSID_PipelineDataObject,
                                       memmgr::CLSID_ActivityStatus}) {
    const std::optional<std::string> server = platform::class_server_entry(clsid, "InprocServer32", view);
    // Windows paths ignore case, so an entry that differs from the expected path only in case
    // still counts.
    if (!server || !platform::iequals(*server, module)) return false;
  }
  return true;
}

}  // namespace

void SetUpMachine(const platform::MachineRoot& root) {
  platform::create_machine(root);  // the machine, with its database, exists from now on
  platform::MachineDb db(root);
  for (const char* folder : kFolders) {
    if (platform::create_windows_directories(folder, root) != platform::kErrorSuccess) {
      throw std::runtime_error(std::string("cannot make ") + folder);
    }
  }
  for (const char* key : kKeys) {
    platform::RegistryKey created;
    // The view is named outright, so the keys land in the 64-bit registry whatever the bitness of
    // the caller.
    if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
            .create(key, platform::kKeyAllAccess | platform::kKeyWow64_64Key, created) != platform::kErrorSuccess) {
      throw std::runtime_error(std::string("cannot make HKLM\\") + key);
    }
  }
  // Where installed products register, in the view 32-bit installers write.
  platform::RegistryKey uninstall;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .create(kUninstallKey, platform::kKeyAllAccess | platform::kKeyWow64_32Key, uninstall) != platform::kErrorSuccess) {
    throw std::runtime_error(std::string("cannot make HKLM\\") + kUninstallKey);
  }
  for (const SystemProgram& program : kPrograms) {
    const fs::path target = Host(root, program.windows_path);
    const std::string windows_path = program.windows_path;
    // Cuts at the last backslash: "C:\Windows\System32\net.exe" gives "C:\Windows\System32". The
    // memory manager's folders are not in kFolders, so this is where they get made.
    if (platform::create_windows_directories(windows_path.substr(0, windows_path.rfind('\\')), root) !=
        platform::kErrorSuccess) {
      throw std::runtime_error("cannot make the folder of " + windows_path);
    }
    std::error_code same;
    // A target at least as new as the built file is left alone, so a repeated setup needs no disk
    // space for it; an older or missing one is copied.
    if (fs::exists(target, same) && fs::last_write_time(target, same) >= fs::last_write_time(program.built, same) &&
        !same) {
      continue;
    }
    // The returned code is true when it holds an error, so the body runs only if the copy failed.
    if (const std::error_code error = device_install::CopyReplacing(program.built, target)) {
      throw std::runtime_error(std::string("cannot place ") + program.windows_path + ": " + error.message());
    }
  }
  // Must follow the copying, since registration loads the placed file. The check compares paths,
  // not file contents, so a newer file copied to the same place is not registered again.
  if (!MemoryManagerRegistered(kMemoryManager, platform::kKeyWow64_64Key)) RegisterMemoryManager();
  if (!MemoryManagerRegistered(kMemoryManagerX86, platform::kKeyWow64_32Key)) RegisterMemoryManagerX86(root);
  emulator::install_bridge(root);
}

}  // namespace system_programs
