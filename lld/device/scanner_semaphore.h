// The per-scanner semaphore's name: the cross-process lock of one physical
// scanner, named after the instance part of its device path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lld {

// The text after the '#' that follows the first "pid_", up to the next '#',
// case kept. Nullopt when the path has no such part.
std::optional<std::string> SemaphoreUnitPart(std::string_view devicePath);

}  // namespace lld
