// The names in a folder opened once, read through its handle.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The entries of the open folder `folder` ("." and ".." aside) that `wanted`
// takes; none when it can't be read.
std::vector<std::string> folder_entries(int folder, const std::function<bool(std::string_view name)>& wanted);

// Whether `name` in `folder` still names the file (or folder) open as `fd`,
// not another put at its name meanwhile.
bool still_named(int folder, const std::string& name, int fd);

}  // namespace platform
