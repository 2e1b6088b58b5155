// The machine's driver store: each installed package's folder copied under
// "<system>\DriverStore\FileRepository\<inf name>_<key>", its INF published
// to the Windows INF folder, and the present devices its hardware ids name
// bound to it. What the DIFx stand-in does behind its entry points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/win_error.h"

namespace platform::difx {

// "C:\Windows\System32\DriverStore\FileRepository".
std::string driver_store_folder();

// The store's INF for a package INF (the original's path or the store's own
// copy); nullopt when the package is not in the store.
std::optional<std::string> stored_inf_path(std::string_view inf_path);

// Copies and publishes the package; with `bind_devices`, binds the present
// devices. ERROR_NO_SUCH_DEVINST when binding found none; ERROR_NO_DEVICE_ID,
// before anything is copied, when the INF's models name no hardware id for
// this platform.
Win32Error add_driver_package(std::string_view inf_path, bool bind_devices);

// Binds the one node `instance_id` to the package in the store whose INF is
// `stored_inf` (published again when it is not), as Plug and Play binds a
// node that comes back: the model its hardware ids name, the driver key
// filled, the device's installation made. ERROR_NO_SUCH_DEVINST when the
// node is unknown or no model names its ids. A node given back with the
// `symbolic_name` its driver key held (what its co-installer wrote: the
// scanner it is the device of) keeps that name.
Win32Error bind_device(std::string_view stored_inf, std::string_view instance_id,
                       std::string_view symbolic_name = {});

// Unpublishes the package's INF and, with `delete_files`, removes its store folder.
Win32Error remove_driver_package(std::string_view inf_path, bool force, bool delete_files);

}  // namespace platform::difx
