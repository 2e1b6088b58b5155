// The tool's steps on the simulated machine: the DIFx binding, the INF
// lookups and the removal of old devices.
#include "install/tool/system_steps.h"

#include "install/tool/difx_binding.h"
#include "install/tool/inf_lookups.h"
#include "install/tool/old_devices.h"

namespace installer {
namespace {

// Binds the InstallerSteps interface to the machine by forwarding each step to a free function.
// INF lookups and device removal need nothing from the object, while the driver package calls
// share one binding, difx_, which lasts as long as the object does. LoadDifx fills that binding,
// so it goes before the DriverPackage calls.
class SystemSteps : public InstallerSteps {
 public:
  // The copy beside the program is tried first. The system's copy is loaded only when that fails,
  // and false means that neither could be bound.
  bool LoadDifx() override { return LoadDifxApiBesideExe(difx_) || LoadDifxApiFromSystem(difx_); }

  std::optional<std::string> FindInfString(const std::string& inf_path, const std::string& key) override {
    return FindINFStringInfo(inf_path, key);
  }

  void DeleteOldDevices(const std::string& inf_path, RollbackRecord* kept) override {
    // The namespace qualifier is needed: without it the name would find this member first and the
    // call would recurse without end.
    installer::DeleteOldDevices(inf_path, kept);
  }
  std::uint32_t InfUninstall(bool windows2000, const std::string& inf_path, RollbackRecord* kept) override {
    return INFUninstall(windows2000, inf_path, kept);
  }
  void RemoveGhostStorageDevices(const std::string& model) override { installer::RemoveGhostStorageDevices(model); }

  std::uint32_t DriverPackageInstall(const std::string& inf_path, bool& restart_needed) override {
    return DifxInstall(difx_, inf_path, restart_needed);
  }
  std::uint32_t DriverPackageGetPath(const std::string& inf_path, std::string& stored_inf) override {
    return DifxGetPath(difx_, inf_path, stored_inf);
  }
  std::uint32_t DriverPackageUninstall(const std::string& stored_inf, bool& restart_needed) override {
    return DifxUninstall(difx_, stored_inf, restart_needed);
  }

 private:
  DifxApiBinding difx_;
};

}  // namespace

std::unique_ptr<InstallerSteps> MakeSystemSteps() { return std::make_unique<SystemSteps>(); }

}  // namespace installer
