// The scanner's storage side as its instance ids show it: the vendor and
// product text of its disk, and the serial segment that follows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace monitor {

inline constexpr const char* kScannerVendorProduct = "VEN_KESTRELN&PROD_DUNESKIPPER_9X";

// The id upper-cased with every backslash made '#'; after the vendor and
// product text (only as a whole field) and the next '#', the text up to the
// following '#' (or the end), cut before its last '&' when it holds one.
// Nullopt when the id has no such field or no '#' after it. A generated id
// leaves '&' in the segment. The imaging name and the removal of a disk's
// nodes both take the serial from here.
std::optional<std::string> SerialSegment(std::string_view strInstanceId);

// Equality with only A-Z and a-z folded.
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace monitor
