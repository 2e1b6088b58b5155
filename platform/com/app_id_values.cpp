// A class server's AppID values: LocalService and the permissions.
#include "platform/com/app_id_values.h"

#include <string>

namespace platform {

namespace {

// Opens a COM server's AppID key and edits the values under it. The caller gets the key from
// open_app_id and passes it to the other functions. Opening reports a plain Win32 number, while
// the edits report an HRESULT.
constexpr Win32Error kErrorInvalidSid = 1337;

}  // namespace

Win32Error open_app_id(const GUID& app_id, bool per_user, bool create, RegistryKey& key) {
  RegistryKey classes;
  if (per_user) {
    // Creating opens the key if it exists, so a user without a Classes key yet is no error.
    const Win32Error error =
        RegistryKey::predefined(RootKey::CurrentUser).create("Software\\Classes", kKeyAllAccess, classes);
    if (error != kErrorSuccess) return error;
  } else {
    classes = RegistryKey::predefined(RootKey::ClassesRoot);
  }
  const std::string path = "AppID\\" + to_string(app_id);
  return create ? classes.create(path, kKeyAllAccess, key) : classes.open(path, kKeyAllAccess, key);
}

HRESULT delete_app_id_value(const RegistryKey& app, const char* name) {
  const Win32Error error = app.delete_value(name);
  // An absent value counts as success, so deleting twice is harmless.
  return error == kErrorSuccess || error == kErrorFileNotFound ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT drop_local_service(const RegistryKey& app) { return delete_app_id_value(app, "LocalService"); }

HRESULT write_app_id_permissions(const RegistryKey& app, const std::optional<std::vector<std::uint8_t>>& permission,
                                 std::vector<const char*>* touched) {
  // Without a permission nothing is deleted, so the existing values stay.
  if (!permission) return HRESULT_FROM_WIN32(kErrorInvalidSid);
  for (const char* name : {"LaunchPermission", "AccessPermission"}) {
    // The name is recorded before the change, so the list includes a value whose delete or write
    // then fails.
    if (touched) touched->push_back(name);
    const HRESULT hr = delete_app_id_value(app, name);
    if (FAILED(hr)) return hr;
    const Win32Error error = app.set_value(name, kRegBinary, *permission);
    if (error != kErrorSuccess) return HRESULT_FROM_WIN32(error);
  }
  return S_OK;
}

}  // namespace platform
