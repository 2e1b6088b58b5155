// The process's loaded-module table over dlopen, dlsym and dlclose.
#include "platform/modules/module_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"
#include "platform/modules/module_search.h"
#include "platform/text/case_fold.h"

namespace platform {

namespace fs = std::filesystem;

// Loads shared objects under Windows module names and keeps a counted record for each, whose
// address is the handle callers hold. load_library turns a name into candidate file names, picks a
// file and ends in open_module, unless a module of that name is already loaded. Calls that are
// given a handle look it up in the table before following it, and hold the table's mutex while
// they use the record. Library owns one reference and gives it back when destroyed.
struct ModuleRecord {
  void* handle = nullptr;
  std::string name;  // the Windows file name it was loaded under
  fs::path host_path;  // canonical
  std::uint32_t references = 0;
};

namespace {

// The loaded modules of this process. Recursive, because a module's
// constructors may load further modules while the table is held.
struct ModuleTable {
  std::recursive_mutex mutex;
  // Held by pointer so that a record keeps its address, and with it its handle, when the vector
  // grows.
  std::vector<std::unique_ptr<ModuleRecord>> modules;

  // Compares addresses without following `module`, so a handle that is not in the table gives
  // nullptr instead of a bad read.
  ModuleRecord* find(ModuleHandle module) {
    auto it = std::find_if(modules.begin(), modules.end(), [&](const auto& m) { return m.get() == module; });
    return it == modules.end() ? nullptr : it->get();
  }
  ModuleRecord* find_by_name(std::string_view windows_name) {
    auto it = std::find_if(modules.begin(), modules.end(),
                           [&](const auto& m) { return iequals(m->name, windows_name); });
    return it == modules.end() ? nullptr : it->get();
  }
  // Compares paths as written, so the caller passes a canonical one; otherwise a symbolic link to
  // a loaded file would miss its record.
  ModuleRecord* find_by_path(const fs::path& host_path) {
    auto it = std::find_if(modules.begin(), modules.end(), [&](const auto& m) { return m->host_path == host_path; });
    return it == modules.end() ? nullptr : it->get();
  }
};

// Never destroyed: a thread still running at exit may free its module after
// the static destructors have run, as the process's own loader allows.
ModuleTable& table() {
  static ModuleTable& instance = *new ModuleTable;
  return instance;
}

// Callers may pass no error; on success nothing is written to it.
void report(ModuleError* error, Win32Error code, std::string detail) {
  if (error != nullptr) {
    error->code = code;
    error->detail = std::move(detail);
  }
}

// A colon counts too: "C:a.dll" names a place, so it is not looked for in the search folders.
bool has_folder(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

// The ELF loader's complaints about a file that is no module for this machine.
bool is_format_error(const std::string& text) {
  // dlerror gives only text, so the kind of failure has to be told from its wording.
  for (const char* phrase : {"wrong ELF class", "invalid ELF header", "file too short", "ELF file"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// Takes a reference on the module in `file`, loading it if needed. Called
// with the table held.
ModuleHandle open_module(ModuleTable& modules, const fs::path& file, const std::string& windows_name,
                         ModuleError* error) {
  std::error_code ignored;
  fs::path canonical = fs::canonical(file, ignored);
  // When the path can't be resolved it is used as given, and dlopen reports what is wrong with it.
  if (canonical.empty()) canonical = file;
  // A file reached by a second name or link shares the first record, which keeps the name it was
  // first loaded under.
  if (ModuleRecord* loaded = modules.find_by_path(canonical)) {
    ++loaded->references;
    return loaded;
  }
  ::dlerror();
  // RTLD_NOW makes an unresolved function fail the load here rather than at its first call;
  // RTLD_LOCAL keeps the module's symbols from resolving those of modules loaded later.
  void* handle = ::dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    std::string detail = text != nullptr ? text : "cannot load " + canonical.string();
    report(error, is_format_error(detail) ? kErrorBadExeFormat : kErrorModNotFound, detail);
    return nullptr;
  }
  auto record = std::make_unique<ModuleRecord>();
  record->handle = handle;
  record->name = windows_name;
  record->host_path = canonical;
  record->references = 1;
  // Added only once dlopen has returned: constructors may have added records of their own
  // meanwhile, and this one still ends up last.
  modules.modules.push_back(std::move(record));
  return modules.modules.back().get();
}

// "C:\dir\a.dll" and "C:a.dll" both give "a.dll"; a name ending in a separator gives an empty
// string.
std::string file_part(std::string_view name) {
  std::size_t slash = name.find_last_of("\\/:");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace

ModuleHandle load_library(std::string_view name, ModuleError* error) {
  try {
    std::optional<ModuleFileNames> names = module_file_names(file_part(name));
    if (!names) {
      report(error, kErrorModNotFound, "no module name given");
      return nullptr;
    }
    MachineRoot root = MachineRoot::current();
    ModuleTable& modules = table();
    std::lock_guard lock(modules.mutex);

    // A name with a folder is looked for in that folder alone, and a module of the same name
    // loaded from elsewhere does not answer for it.
    if (has_folder(name)) {
      MappedPath mapped = map_windows_path(wow64_redirect(name), root);
      if (!mapped) {
        report(error, mapped.error(), mapped.message());
        return nullptr;
      }
      std::optional<fs::path> file = find_module_in_folder(mapped.host().parent_path(), *names);
      if (!file) {
        report(error, kErrorModNotFound, "module '" + std::string(name) + "' not found");
        return nullptr;
      }
      return open_module(modules, *file, names->windows_name, error);
    }

    // A bare name takes the module already loaded under it, whatever folder that came from, before
    // any folder is searched.
    if (ModuleRecord* loaded = modules.find_by_name(names->windows_name)) {
      ++loaded->references;
      return loaded;
    }
    std::string searched;
    for (const fs::path& folder : module_search_folders(root)) {
      if (std::optional<fs::path> file = find_module_in_folder(folder, *names)) {
        return open_module(modules, *file, names->windows_name, error);
      }
      // Gathered for the error message, which lists the folders tried.
      searched += (searched.empty() ? "" : ", ") + folder.string();
    }
    report(error, kErrorModNotFound, "module '" + names->windows_name + "' not found in " + searched);
    return nullptr;
  } catch (const std::exception& e) {
    report(error, kErrorModNotFound, std::string("cannot search for module: ") + e.what());
    return nullptr;
  }
}

// The lock is held across dlsym so that another thread's free_library can't close the module
// between the lookup and its use.
void* get_proc_address(ModuleHandle module, std::string_view symbol, ModuleError* error) {
  ModuleTable& modules = table();
  std::lock_guard lock(modules.mutex);
  ModuleRecord* record = modules.find(module);
  if (record == nullptr) {
    report(error, kErrorInvalidHandle, "not a loaded module");
    return nullptr;
  }
  std::string name(symbol);
  // c_str() would end at an embedded zero character, so "Open\0X" would wrongly find "Open".
  if (name.empty() || name.find('\0') != std::string::npos) {
    report(error, kErrorProcNotFound, "no such export '" + name + "'");
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(record->handle, name.c_str());
  // A symbol whose address is null counts as missing too; dlerror then has no text and the message
  // is built here.
  if (address == nullptr) {
    const char* text = ::dlerror();
    report(error, kErrorProcNotFound, text != nullptr ? text : record->name + " exports no '" + name + "'");
  }
  return address;
}

bool free_library(ModuleHandle module, ModuleError* error) {
  ModuleTable& modules = table();
  std::lock_guard lock(modules.mutex);
  ModuleRecord* record = modules.find(module);
  if (record == nullptr) {
    report(error, kErrorInvalidHandle, "not a loaded module");
    return false;
  }
  if (--record->references > 0) return true;
  // Copied out first, as erasing the record destroys it. The record leaves the table before
  // dlclose, so a module's destructors that call back in on this thread no longer find it.
  void* handle = record->handle;
  std::erase_if(modules.modules, [&](const auto& m) { return m.get() == record; });
  ::dlclose(handle);
  return true;
}

// Takes no reference: the handle lasts only as long as someone else's reference does.
ModuleHandle find_loaded_module(std::string_view name) {
  std::optional<ModuleFileNames> names = module_file_names(name);
  if (!names || has_folder(name)) return nullptr;
  ModuleTable& modules = table();
  std::lock_guard lock(modules.mutex);
  return modules.find_by_name(names->windows_name);
}

std::optional<fs::path> module_host_path(ModuleHandle module) {
  // A null handle stands for the program itself, which has no record in the table.
  if (module == nullptr) {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return executable;
  }
  ModuleTable& modules = table();
  std::lock_guard lock(modules.mutex);
  ModuleRecord* record = modules.find(module);
  if (record == nullptr) return std::nullopt;
  return record->host_path;
}

std::optional<std::string> module_file_name(ModuleHandle module) {
  std::optional<fs::path> host = module_host_path(module);
  if (!host) return std::nullopt;
  try {
    return host_to_windows_path(*host, MachineRoot::current());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<fs::path> host_file_containing(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0) return std::nullopt;
  // The program itself may be named as it was started (relative); ask the
  // kernel instead.
  if (info.dli_fname == nullptr || info.dli_fname[0] != '/') return module_host_path(nullptr);
  std::error_code error;
  fs::path canonical = fs::canonical(info.dli_fname, error);
  return error ? fs::path(info.dli_fname) : canonical;
}

// RTLD_NOLOAD finds only a module already in the process, so this loads nothing. The table's
// counts don't change: free_library may still drop the record, while the code stays mapped.
bool pin_module_containing(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  // The reference taken here is never given back, and the loader is told
  // not to unmap the module even then.
  return ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

std::optional<Library> Library::load(std::string_view name, ModuleError* error) {
  ModuleHandle module = load_library(name, error);
  if (module == nullptr) return std::nullopt;
  // Takes over the reference load_library counted, without adding another.
  return Library(module);
}

Library& Library::operator=(Library&& other) noexcept {
  // Moving onto itself must not free the module it is about to keep.
  if (this != &other) {
    if (module_ != nullptr) free_library(module_);
    module_ = other.module_;
    other.module_ = nullptr;
  }
  return *this;
}

Library::~Library() {
  // Null after a move, so the reference is given back once, by its last owner.
  if (module_ != nullptr) free_library(module_);
}

}  // namespace platform
