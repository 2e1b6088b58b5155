// The custom-action libraries of one run: each `Binary` row a custom action
// names is written once into a private folder of this run and loaded from
// there, as the installer loads a library it takes from its database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/installer/msi_handle.h"

namespace sequence_runner {

using EntryPoint = std::uint32_t(platform::MsiHandle);

class ActionLibraries {
 public:
  explicit ActionLibraries(std::filesystem::path database);
  ~ActionLibraries();  // unloads the libraries and removes the folder
  ActionLibraries(const ActionLibraries&) = delete;
  ActionLibraries& operator=(const ActionLibraries&) = delete;

  // The entry point `name` of the library in `Binary` row `source`; nullptr
  // with `complaint` set when the row, the load or the entry point fails.
  EntryPoint* entry_point(const std::string& source, const std::string& name, std::string& complaint);

 private:
  struct Loaded;
  const std::filesystem::path database_;
  std::filesystem::path folder_;  // made on first use
  int files_written_ = 0;
  std::map<std::string, std::unique_ptr<Loaded>> loaded_;
};

}  // namespace sequence_runner
