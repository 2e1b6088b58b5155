// Ending another process by its id.
#pragma once

#include <cstdint>

namespace sysutil {

// Ends the process with exit code 0xFFFFFFFF; true once it has ended.
bool KillTheProcess(std::uint32_t process_id);

}  // namespace sysutil
