// The custom-action libraries of one run: each `Binary` row a custom action
// names is written once into a private folder of this run and loaded from
// there, as the installer loads a library it takes from its database. The
// folder ($TMPDIR/dune9x-actions.XXXXXX) goes with the run; the run holds a
// lock on it while it lives, so the folders of killed runs are known and
// removed by the next run that makes one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <memory>
#include <string>

#include "platform/installer/installer_session.h"
#include "platform/installer/msi_handle.h"
#include "platform/process/unique_fd.h"

namespace sequence_runner {

using EntryPoint = std::uint32_t(platform::MsiHandle);

// What a deferred, rollback or commit action sees of the installation.
struct ScriptCall {
  std::string data;  // CustomActionData
  std::string product;
  std::string user;
};
// Calls `entry` in a session of the script's `phase` that carries only
// `call`; the session, for the modes the action set.
std::uint32_t call_in_script(EntryPoint* entry, platform::InstallPhase phase, const ScriptCall& call,
                             std::shared_ptr<platform::InstallerSession>* session = nullptr);

class ActionLibraries {
 public:
  // A `Binary` row's bytes by name; nullopt when there is none.
  using RowReader = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& name)>;

  explicit ActionLibraries(std::filesystem::path database);
  explicit ActionLibraries(RowReader rows);
  ~ActionLibraries();  // unloads the libraries and removes the folder
  ActionLibraries(const ActionLibraries&) = delete;
  ActionLibraries& operator=(const ActionLibraries&) = delete;

  // The entry point `name` of the library in `Binary` row `source`; nullptr
  // with `complaint` set when the row, the load or the entry point fails.
  EntryPoint* entry_point(const std::string& source, const std::string& name, std::string& complaint);

 private:
  struct Loaded;
  const RowReader rows_;
  std::filesystem::path folder_;  // made on first use
  platform::UniqueFd folder_fd_;  // opened once, and locked while the run lives
  int files_written_ = 0;
  std::map<std::string, std::unique_ptr<Loaded>> loaded_;
};

}  // namespace sequence_runner
