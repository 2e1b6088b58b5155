// What the tool's flows call of the DIFx binding and of the INF lookups and
// device removal, behind one seam: the program binds the real ones, flow
// tests a scripted double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace installer {

class RollbackRecord;

class InstallerSteps {
 public:
  virtual ~InstallerSteps() = default;

  // Binds the DIFx library (beside the tool, else the system's); false when
  // neither loads.
  virtual bool LoadDifx() = 0;
  // A [Strings] value of the INF; nullopt when it is missing.
  virtual std::optional<std::string> FindInfString(const std::string& inf_path, const std::string& key) = 0;

  // Keeps each device it removes in `kept` when given.
  virtual void DeleteOldDevices(const std::string& inf_path, RollbackRecord* kept) = 0;
  // May throw; the uninstall then ends with -5. Keeps each device it
  // removes in `kept` when given.
  virtual std::uint32_t InfUninstall(bool windows2000, const std::string& inf_path, RollbackRecord* kept) = 0;
  virtual void RemoveGhostStorageDevices(const std::string& model) = 0;

  virtual std::uint32_t DriverPackageInstall(const std::string& inf_path, bool& restart_needed) = 0;
  // The stored package's INF path; may throw.
  virtual std::uint32_t DriverPackageGetPath(const std::string& inf_path, std::string& stored_inf) = 0;
  virtual std::uint32_t DriverPackageUninstall(const std::string& stored_inf, bool& restart_needed) = 0;
};

}  // namespace installer
