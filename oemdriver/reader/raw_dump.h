// The reader's raw dumps at debug level 3 and above: what each call handed
// the caller, appended per page to "APRawFront%03d.raw" and "APRawRear%03d.raw".
#pragma once

#include <cstdint>

namespace oem {

// Deletes a page's two dump files (a page number starts afresh).
void DeleteReaderDumps(std::uint32_t page);
// Appends `size` bytes of each destination that is given.
void DumpReaderBytes(std::uint32_t page, const std::uint8_t* front, const std::uint8_t* rear, std::uint32_t size);

}  // namespace oem
