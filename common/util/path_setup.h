// The one-time extension of the process's Windows "Path" by the maker's
// common-files folder, so programs find the shared libraries installed there.
#pragma once

#include <string>

namespace common {

// Fills this module's common-files vendor path ("<common files>\Kestrelon\").
bool InitCommonFilesVendorPath();

// The vendor path filled by InitCommonFilesVendorPath, or "".
std::string CommonFilesVendorPath();

// Puts the vendor path in front of "Path" unless the marker variable is set;
// sets the marker. True when the marker was set already or the path was
// extended; false (nothing changed) when "Path" is empty or cannot be set.
bool PrependToPath(const std::string& marker);

// InitCommonFilesVendorPath, then PrependToPath.
bool AddCommonFilesToPath(const std::string& marker);

}  // namespace common
