// What the small device operations share: checks of a caller's buffer and
// the one-block read and send run inside the export frame.
#pragma once

#include <cstdint>

#include "oemdriver/command/command_block.h"
#include "oemdriver/driver/export_frame.h"

namespace oem {

// Refuses (151/2005) a missing buffer of a non-zero length and a length the
// command block cannot carry.
void RequireBuffer(const void* buffer, std::uint32_t length);
[[noreturn]] void RefuseParameter();

// One SEND(10) of `data` as an exported operation under the device lock.
int SendBlockOperation(const char* name, std::uint8_t type, std::uint16_t qualifier, const void* data,
                       std::uint32_t length, const FrameOptions& options = {});
// One READ(10) of `length` bytes into `out` as an exported operation.
int ReadBlockOperation(const char* name, std::uint8_t type, std::uint16_t qualifier, void* out,
                       std::uint32_t length, const FrameOptions& options = {});

}  // namespace oem
