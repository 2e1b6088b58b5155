// The files BinaryTablePaths.ini lists: installed, counted and registered by
// their type, or released, unregistered and removed again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "install/tool/binary_table_line.h"
#include "install/tool/registration_command.h"
#include "install/tool/rollback_record.h"

namespace installer {

inline constexpr const char* kBinaryTablePathsIni = "BinaryTablePaths.ini";
// A registration program that has not ended by then is ended.
inline constexpr std::uint32_t kRegistrationTimeoutMs = 120000;

class CInstallPathsINIInScope {
 public:
  // The whole pass runs here: section [Win64] or [Win32] of the INI in
  // `src_folder`, entry by entry in file order. An install keeps the bytes
  // of each file it replaces in `record` first, when one is given.
  CInstallPathsINIInScope(bool install, bool is64, std::string model_name, std::string src_folder,
                          std::string ini_file_name, bool enable_count_ref, bool delete_src_folder,
                          RollbackRecord* record = nullptr);

  // The entries this install added: newly counted for the model, or newly
  // created when no count is kept. What an undo must take back.
  const std::vector<BinaryTablePathsLine>& added() const { return added_; }
  // Entries whose copy or registration failed.
  const std::vector<BinaryTablePathsLine>& failed() const { return failed_; }

  bool ProcessFile(const BinaryTablePathsLine& entry, const std::string& source_path, bool install);
  void ProcessSpecialFiles(bool install, std::string_view type, std::string_view working_folder,
                           std::string_view dest_path);

 private:
  enum class Installed { Added, Kept, Failed };
  Installed InstallFileWithUseCount(const BinaryTablePathsLine& entry, const std::string& source_path);
  bool ReleaseFileUseCount(const BinaryTablePathsLine& entry);
  bool RunRegistration(const BinaryTablePathsLine& entry, const RegistrationCommand& command, bool install);

  std::string m_strModelName;
  RollbackRecord* record_ = nullptr;
  std::vector<BinaryTablePathsLine> added_;
  std::vector<BinaryTablePathsLine> failed_;
};

// Creates the levels of `sub_folders` under `base_folder`. New folders take
// their access from their parent; nothing is granted beyond it.
void CreateDestinationFolder(std::string_view base_folder, std::string_view sub_folders);
// Removes the levels of `sub_folders` that are empty, deepest first; the
// Windows folder's twain_32 and twain_64 stay.
void RemoveEmptyDestinationFolders(std::string_view base_folder, std::string_view sub_folders);

// What one pass did: what an install added, and the entries that failed.
struct PassResult {
  std::vector<BinaryTablePathsLine> added;
  std::vector<BinaryTablePathsLine> failed;
};

// The pass over the INI beside the running tool.
PassResult ProcessBinaryTablePaths(bool install, const std::string& model_name);
// The pass with counting on and the source folder kept.
PassResult RunInstallPathsINI(bool install, bool is64, const std::string& model_name, const std::string& src_folder,
                              const std::string& ini_file_name, RollbackRecord* record = nullptr);
// The room an install pass needs on the machine's disk (each listed file
// not in place, and kept for the rollback when it replaces one, and a
// margin for the registrations) and the room there is: a pass that can't fit is not begun,
// so a full disk leaves nothing half registered.
struct DiskRoom {
  std::uintmax_t needed = 0;
  std::uintmax_t available = 0;
  bool enough() const { return available >= needed; }
};
DiskRoom RoomForInstallPass(bool is64, const std::string& src_folder, const std::string& ini_file_name);
// Takes back what an install added (the uninstall's steps for each entry,
// the last first).
void UndoInstalledEntries(const std::vector<BinaryTablePathsLine>& added, const std::string& model_name);

}  // namespace installer
