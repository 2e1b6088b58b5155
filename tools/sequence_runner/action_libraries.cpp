// Custom-action libraries taken from the database and loaded for the run.
#include "tools/sequence_runner/action_libraries.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <optional>
#include <vector>

#include "platform/files/folder_entries.h"
#include "platform/files/placed_file.h"
#include "platform/installer/installer_tables.h"

namespace sequence_runner {

struct ActionLibraries::Loaded {
  void* handle = nullptr;
  ~Loaded() {
    if (handle != nullptr) ::dlclose(handle);
  }
};

namespace {

constexpr const char* kFolderPrefix = "dune9x-actions.";

std::filesystem::path temporary_base() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

// A killed run's folder of this user's that no live run holds: its files
// and itself removed, each relative to the handles opened once.
void remove_if_dead(int base, const char* name) {
  const platform::UniqueFd folder(::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid() ||
      ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 || !platform::still_named(base, name, folder.get())) {
    return;
  }
  const std::vector<std::string> files = platform::folder_entries(folder.get(), [](std::string_view) { return true; });
  for (const std::string& file : files) ::unlinkat(folder.get(), file.c_str(), 0);
  ::unlinkat(base, name, AT_REMOVEDIR);
}

void remove_dead_folders(int base) {
  const auto ours = [](std::string_view name) { return name.starts_with(kFolderPrefix); };
  for (const std::string& name : platform::folder_entries(base, ours)) remove_if_dead(base, name.c_str());
}

// A folder only this user can reach, so no one swaps a library between its
// writing and its loading, held locked as this run's while it lives.
std::optional<std::filesystem::path> make_private_folder(platform::UniqueFd& held) {
  const std::filesystem::path base_path = temporary_base();
  const platform::UniqueFd base(::open(base_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.valid()) return std::nullopt;
  remove_dead_folders(base.get());
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string pattern = (base_path / (std::string(kFolderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    const std::filesystem::path made(pattern);
    const std::string name = made.filename().string();
    platform::UniqueFd folder(::openat(base.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Another run's sweep may have taken it for a dead one before it was locked.
    if (folder.valid() && ::flock(folder.get(), LOCK_EX | LOCK_NB) == 0 && platform::still_named(base.get(), name.c_str(), folder.get())) {
      held = std::move(folder);
      return made;
    }
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t call_in_script(EntryPoint* entry, platform::InstallPhase phase, const ScriptCall& call,
                             std::shared_ptr<platform::InstallerSession>* session) {
  auto script_session = std::make_shared<platform::InstallerSession>(std::filesystem::path{}, phase);
  script_session->set_property("CustomActionData", call.data);
  script_session->set_property("ProductCode", call.product);
  script_session->set_property("UserSID", call.user);
  std::uint32_t result = 0;
  {
    platform::ScopedMsiHandle handle(platform::open_session_handle(script_session));
    result = entry(handle.get());
  }
  if (session != nullptr) *session = std::move(script_session);
  return result;
}

ActionLibraries::ActionLibraries(std::filesystem::path database)
    : rows_([database = std::move(database)](const std::string& name) {
        return platform::read_binary_row(database, name);
      }) {}

ActionLibraries::ActionLibraries(RowReader rows) : rows_(std::move(rows)) {}

ActionLibraries::~ActionLibraries() {
  loaded_.clear();
  if (!folder_fd_.valid()) return;
  // Its files by the folder's handle, then the folder: it is this run's own.
  for (int i = 0; i < files_written_; ++i) ::unlinkat(folder_fd_.get(), ("action" + std::to_string(i) + ".so").c_str(), 0);
  std::error_code ignored;
  std::filesystem::remove(folder_, ignored);
}

EntryPoint* ActionLibraries::entry_point(const std::string& source, const std::string& name, std::string& complaint) {
  auto it = loaded_.find(source);
  if (it == loaded_.end()) {
    const std::optional<std::vector<std::uint8_t>> bytes = rows_(source);
    if (!bytes) {
      complaint = "no Binary row " + source;
      return nullptr;
    }
    if (folder_.empty()) {
      const std::optional<std::filesystem::path> folder = make_private_folder(folder_fd_);
      if (!folder) {
        complaint = "cannot make a folder for the libraries";
        return nullptr;
      }
      folder_ = *folder;
    }
    // Numbered, not named by the row: a row's name is the database's text.
    const std::string name = "action" + std::to_string(files_written_++) + ".so";
    const std::filesystem::path file = folder_ / name;
    // Loaded once by this run: nothing to keep on the disk past it.
    if (platform::place_file(folder_fd_.get(), name, *bytes, 0700, platform::Flush::Skip)) {
      complaint = "cannot write " + file.string();
      return nullptr;
    }
    auto library = std::make_unique<Loaded>();
    library->handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr) {
      const char* error = ::dlerror();
      complaint = "cannot load " + source + ": " + (error != nullptr ? error : "");
      return nullptr;
    }
    it = loaded_.emplace(source, std::move(library)).first;
  }
  auto* entry = reinterpret_cast<EntryPoint*>(::dlsym(it->second->handle, name.c_str()));
  if (entry == nullptr) complaint = source + " has no entry point " + name;
  return entry;
}

}  // namespace sequence_runner
