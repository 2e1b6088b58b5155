// A scripted stand-in for the DIFx binding and the INF lookups, recording
// the calls the flows make in order.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/tool/exit_codes.h"
#include "install/tool/installer_steps.h"

namespace installer::testing {

// Answers the installer's steps from public fields that a test sets beforehand, and appends the
// steps it performs to `calls`, so the test can compare their order and arguments. Result codes
// are 0 and restart flags false until a test changes them. FindInfString leaves no entry in
// `calls`, so extra or reordered lookups do not disturb an expected list.
class FakeSteps : public InstallerSteps {
 public:
  static constexpr const char* kStoredInf =
      "C:\\Windows\\System32\\DriverStore\\FileRepository\\dune9x.inf_amd64_1\\dune9x.inf";
  bool difx_loads = true;
  std::map<std::string, std::string> strings = {{"HAL_MODEL", "DUNE9X"}, {"USBDeviceDesc", "Duneskipper 9X"}};
  // The driver store's copy's own strings, when they differ from the INF's.
  std::optional<std::map<std::string, std::string>> stored_strings;
  std::uint32_t install_result = 0;
  bool install_restart = false;
  bool inf_uninstall_throws = false;
  std::uint32_t get_path_result = 0;
  bool get_path_throws = false;
  std::uint32_t uninstall_result = 0;
  bool uninstall_restart = false;
  std::vector<std::string> calls;

  bool LoadDifx() override {
    calls.push_back("LoadDifx");
    return difx_loads;
  }
  std::optional<std::string> FindInfString(const std::string& inf, const std::string& key) override {
    // The second table applies when `inf` matches kStoredInf exactly and stored_strings is set. A
    // set but empty map then finds nothing; it does not fall back to `strings`.
    const std::map<std::string, std::string>& table = inf == kStoredInf && stored_strings ? *stored_strings : strings;
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second;
  }
  void DeleteOldDevices(const std::string& inf, RollbackRecord*) override { calls.push_back("DeleteOldDevices " + inf); }
  std::uint32_t InfUninstall(bool, const std::string& inf, RollbackRecord*) override {
    calls.push_back("InfUninstall " + inf);
    // The call is recorded before the throw, so a test can see that the step was reached even
    // though it failed.
    if (inf_uninstall_throws) throw std::runtime_error("device tree");
    return 0;
  }
  void RemoveGhostStorageDevices(const std::string& model) override { calls.push_back("RemoveGhost " + model); }
  std::uint32_t DriverPackageInstall(const std::string& inf, bool& restart) override {
    calls.push_back("Install " + inf);
    restart = install_restart;
    return install_result;
  }
  std::uint32_t DriverPackageGetPath(const std::string& inf, std::string& stored) override {
    calls.push_back("GetPath " + inf);
    if (get_path_throws) throw std::runtime_error("store");
    // The path is filled in even when get_path_result is nonzero, so the code under test has to go
    // by the result.
    stored = kStoredInf;
    return get_path_result;
  }
  std::uint32_t DriverPackageUninstall(const std::string& stored, bool& restart) override {
    calls.push_back("Uninstall " + stored);
    restart = uninstall_restart;
    return uninstall_result;
  }
};

}  // namespace installer::testing
