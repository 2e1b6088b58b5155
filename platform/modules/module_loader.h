// LoadLibrary / GetProcAddress / FreeLibrary by Windows name over dlopen.
// A module is loaded once per process and reference counted: loading it again
// (by any name that finds the same file) returns the same handle, and it is
// unloaded when the last reference is freed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/process/image_errors.h"

namespace platform {

// An opaque loaded module (HMODULE); valid until its last reference is freed.
struct ModuleRecord;
using ModuleHandle = ModuleRecord*;

// Why a call failed: the Windows error number and, for logs, the loader's own
// text (dlerror) or what was searched.
struct ModuleError {
  Win32Error code = kErrorSuccess;
  std::string detail;
};

// Loads a module by Windows name. A full path ("C:\...") is mapped onto the
// machine root; a bare name is searched in module_search_folders(), trying
// the Windows file name and then lib<stem>.so in each folder; a bare name
// already loaded under that name is found first, as on Windows.
// Nullptr on failure: ERROR_MOD_NOT_FOUND (126) when no file is found or it
// cannot be loaded, ERROR_BAD_EXE_FORMAT (193) for a file that is no module
// for this machine, or the path mapping's error for a malformed path.
ModuleHandle load_library(std::string_view name, ModuleError* error = nullptr);

// The address of an exported symbol, or nullptr with ERROR_PROC_NOT_FOUND
// (127), or ERROR_INVALID_HANDLE (6) for a handle that is not loaded.
void* get_proc_address(ModuleHandle module, std::string_view symbol, ModuleError* error = nullptr);

// Drops one reference; the module is unloaded with the last one. False with
// ERROR_INVALID_HANDLE for a handle that is not loaded.
bool free_library(ModuleHandle module, ModuleError* error = nullptr);

// The module already loaded under a bare Windows name, without taking a
// reference (GetModuleHandle); nullptr when none is.
ModuleHandle find_loaded_module(std::string_view name);

// The host file a loaded module came from (the program's for nullptr);
// nullopt for an invalid handle.
std::optional<std::filesystem::path> module_host_path(ModuleHandle module);

// GetModuleFileName: the Windows path of a loaded module's file, or with
// nullptr the running program's. Nullopt for an invalid handle or a file
// outside the machine's drive (a program run from a build tree).
std::optional<std::string> module_file_name(ModuleHandle module);

// The host file of the program or shared library that holds `address`, so a
// module can find its own file (what its instance handle would give).
std::optional<std::filesystem::path> host_file_containing(const void* address);

// Keeps the module that holds `address` loaded for the rest of the process
// (GetModuleHandleEx's pin), for code that leaves a thread running in it
// which its unload could pull out from under. False when no module holds it.
bool pin_module_containing(const void* address);

// One reference to a module, freed when the object goes.
class Library {
 public:
  static std::optional<Library> load(std::string_view name, ModuleError* error = nullptr);

  Library(Library&& other) noexcept : module_(other.module_) { other.module_ = nullptr; }
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  ModuleHandle handle() const { return module_; }

  // An exported function, or nullptr (with `error` filled) when absent.
  template <typename Function>
  Function* function(std::string_view symbol, ModuleError* error = nullptr) const {
    return reinterpret_cast<Function*>(get_proc_address(module_, symbol, error));
  }

 private:
  explicit Library(ModuleHandle module) : module_(module) {}
  ModuleHandle module_ = nullptr;
};

}  // namespace platform
