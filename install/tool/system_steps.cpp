// The tool's steps on the simulated machine.
#include "install/tool/system_steps.h"

#include "install/sysutil/trace_log.h"
#include "platform/files/inf_file.h"

namespace installer {
namespace {

class SystemSteps : public InstallerSteps {
 public:
  bool LoadDifx() override {
    // The DIFx binding is not part of this build yet: no library loads.
    sysutil::WriteTraceLog("Load DIFxAPI: no DIFx library is bound in this build");
    return false;
  }

  std::optional<std::string> FindInfString(const std::string& inf_path, const std::string& key) override {
    platform::Win32Error error = platform::kErrorSuccess;
    const std::optional<platform::InfDocument> inf = platform::open_inf_file(inf_path, error);
    if (!inf) return std::nullopt;
    return inf->string_value(key);
  }

  void DeleteOldDevices(const std::string&) override {}
  std::uint32_t InfUninstall(bool, const std::string&) override { return 0xFFFFFFFF; }
  void RemoveGhostStorageDevices(const std::string&) override {}
  std::uint32_t DriverPackageInstall(const std::string&, bool&) override { return 0xE0000303; }
  std::uint32_t DriverPackageGetPath(const std::string&, std::string&) override { return 0xE0000303; }
  std::uint32_t DriverPackageUninstall(const std::string&, bool&) override { return 0xE0000303; }
};

}  // namespace

std::unique_ptr<InstallerSteps> MakeSystemSteps() { return std::make_unique<SystemSteps>(); }

}  // namespace installer
