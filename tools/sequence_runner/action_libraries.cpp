// Custom-action libraries taken from the database and loaded for the run.
#include "tools/sequence_runner/action_libraries.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/installer/installer_tables.h"

namespace sequence_runner {

struct ActionLibraries::Loaded {
  void* handle = nullptr;
  ~Loaded() {
    if (handle != nullptr) ::dlclose(handle);
  }
};

namespace {

// A folder only this user can reach, so no one swaps a library between its
// writing and its loading.
std::optional<std::filesystem::path> make_private_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dune9x-actions.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

bool write_new_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  return ::close(fd) == 0 && done == bytes.size();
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
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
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
      const std::optional<std::filesystem::path> folder = make_private_folder();
      if (!folder) {
        complaint = "cannot make a folder for the libraries";
        return nullptr;
      }
      folder_ = *folder;
    }
    // Numbered, not named by the row: a row's name is the database's text.
    const std::filesystem::path file = folder_ / ("action" + std::to_string(files_written_++) + ".so");
    if (!write_new_file(file, *bytes)) {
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
