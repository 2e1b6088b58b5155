// Component categories kept in the registry's classes.
#include "platform/com/component_categories.h"

#include <cstdio>

#include "platform/registry/registry_key.h"

namespace platform {

namespace {

// Writes, removes and looks up component categories and the classes that implement them, as keys
// in the registry's classes. The four writing functions first open the target's classes key
// through OpenClasses, then work through their list and stop at the first real error, leaving the
// earlier items done. Removal treats a key that is already gone as success. The two reading
// functions go through HKEY_CLASSES_ROOT and report a failure as an empty result, not as an error
// code.
constexpr std::size_t kMaxDescriptionChars = 128;

// Writer and reader both take the value name from here, so they agree: 1033 gives "409". A 32-bit
// number has at most 8 hex digits, so 16 chars hold it with its terminator.
std::string LocaleName(std::uint32_t locale) {
  char name[16];
  std::snprintf(name, sizeof name, "%x", locale);
  return name;
}

// The classes key of the target, opened with `access` in its view.
Win32Error OpenClasses(const CategoryTarget& target, RegSam access, bool create, RegistryKey& out) {
  access |= target.view;
  // `create` matters only for per-user classes; the other branch just opens the HKEY_CLASSES_ROOT
  // root.
  if (target.per_user_classes) {
    RegistryKey user = RegistryKey::predefined(RootKey::CurrentUser);
    return create ? user.create("Software\\Classes", access, out) : user.open("Software\\Classes", access, out);
  }
  return RegistryKey::predefined(RootKey::ClassesRoot).open("", access, out);
}

bool Missing(Win32Error error) { return error == kErrorFileNotFound || error == kErrorPathNotFound; }

// Access denied, 5, becomes 0x80070005, for example.
HRESULT AsResult(Win32Error error) { return error == kErrorSuccess ? S_OK : HRESULT_FROM_WIN32(error); }

// Removes `path` below `classes` when it holds no subkeys and no values.
void RemoveIfEmpty(const RegistryKey& classes, const std::string& path, RegSam view) {
  RegistryKey key;
  RegistryKeyInfo info;
  // Tidying up is best effort: a key that can't be opened or queried is left alone, and the caller
  // isn't told.
  if (classes.open(path, kKeyRead | view, key) != kErrorSuccess || key.query_info(info) != kErrorSuccess) return;
  if (info.subkeys == 0 && info.values == 0) classes.delete_key(path, view);
}

}  // namespace

HRESULT RegisterCategories(std::span<const CategoryInfo> categories, const CategoryTarget& target) {
  RegistryKey classes;
  if (Win32Error error = OpenClasses(target, kKeyAllAccess, true, classes); error != kErrorSuccess) {
    return AsResult(error);
  }
  for (const CategoryInfo& category : categories) {
    RegistryKey key;
    Win32Error error = classes.create("Component Categories\\" + to_string(category.catid), kKeyAllAccess, key);
    if (error == kErrorSuccess) {
      // A category listed twice with different locales gets one key with two values; with the same
      // locale the later description replaces the earlier. A description of 200 chars is cut to
      // its first 128.
      error = key.set_string(LocaleName(category.locale), category.description.substr(0, kMaxDescriptionChars));
    }
    if (error != kErrorSuccess) return AsResult(error);
  }
  return S_OK;
}

HRESULT UnRegisterCategories(std::span<const CATID> categories, const CategoryTarget& target) {
  RegistryKey classes;
  if (Win32Error error = OpenClasses(target, kKeyAllAccess, false, classes); error != kErrorSuccess) {
    return Missing(error) ? S_OK : AsResult(error);
  }
  for (const CATID& catid : categories) {
    const Win32Error error = classes.delete_tree("Component Categories\\" + to_string(catid));
    if (error != kErrorSuccess && !Missing(error)) return AsResult(error);
  }
  return S_OK;
}

HRESULT RegisterClassImplCategories(const CLSID& clsid, std::span<const CATID> categories,
                                    const CategoryTarget& target) {
  RegistryKey classes;
  if (Win32Error error = OpenClasses(target, kKeyAllAccess, true, classes); error != kErrorSuccess) {
    return AsResult(error);
  }
  for (const CATID& catid : categories) {
    RegistryKey key;
    const std::string path = "CLSID\\" + to_string(clsid) + "\\Implemented Categories\\" + to_string(catid);
    // The key's existence is the whole record, so no value is written; EnumClassesOfCategory
    // likewise only tries to open it.
    if (Win32Error error = classes.create(path, kKeyAllAccess, key); error != kErrorSuccess) return AsResult(error);
  }
  return S_OK;
}

HRESULT UnRegisterClassImplCategories(const CLSID& clsid, std::span<const CATID> categories,
                                      const CategoryTarget& target) {
  RegistryKey classes;
  if (Win32Error error = OpenClasses(target, kKeyAllAccess, false, classes); error != kErrorSuccess) {
    return Missing(error) ? S_OK : AsResult(error);
  }
  const std::string implemented = "CLSID\\" + to_string(clsid) + "\\Implemented Categories";
  for (const CATID& catid : categories) {
    const Win32Error error = classes.delete_key(implemented + "\\" + to_string(catid), target.view);
    if (error != kErrorSuccess && !Missing(error)) return AsResult(error);
  }
  // Reached only when no removal failed. If the class had two categories and one was removed, one
  // subkey is left and the parent key stays.
  RemoveIfEmpty(classes, implemented, target.view);
  return S_OK;
}

// There is no fallback to another locale: with only "407" stored, a request for 1033 gets nullopt.
std::optional<std::string> GetCategoryDesc(const CATID& catid, std::uint32_t locale, RegSam view) {
  std::string description;
  RegistryKey key;
  if (RegistryKey::predefined(RootKey::ClassesRoot)
              .open("Component Categories\\" + to_string(catid), kKeyRead | view, key) != kErrorSuccess ||
      key.get_string(LocaleName(locale), description) != kErrorSuccess) {
    return std::nullopt;
  }
  return description;
}

std::vector<CLSID> EnumClassesOfCategory(const CATID& catid, RegSam view) {
  std::vector<CLSID> found;
  RegistryKey classes;
  if (RegistryKey::predefined(RootKey::ClassesRoot).open("CLSID", kKeyRead | view, classes) != kErrorSuccess) {
    return found;
  }
  const std::string entry = "\\Implemented Categories\\" + to_string(catid);
  std::string name;
  for (std::uint32_t i = 0; classes.enum_key(i, name) == kErrorSuccess; ++i) {
    // Subkeys of CLSID whose names don't parse as a GUID are skipped, not treated as the end of
    // the list.
    std::optional<GUID> clsid = parse_guid(name);
    RegistryKey key;
    if (clsid && classes.open(name + entry, kKeyRead, key) == kErrorSuccess) found.push_back(*clsid);
  }
  return found;
}

}  // namespace platform
