// The present device interfaces of the still-image class, by index: the
// machine's USB bus publishes each attached device with its interface path.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace lld {

inline constexpr const char* kStillImageClassGuid = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// The path of present interface `index`, or nullopt past the end (or when
// the machine's device table cannot be read).
std::optional<std::string> StillImageInterfacePath(std::size_t index);

using InterfaceSource = std::function<std::optional<std::string>(std::size_t index)>;

}  // namespace lld
