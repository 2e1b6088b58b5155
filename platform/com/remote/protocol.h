// Frames of a local-server connection. One Unix SEQPACKET connection carries
// one object: its first request creates the object, every later one calls a
// method of it, and closing the connection is the object's final release.
//
//   request: u32 call id, u16 method, the arguments
//   reply:   u32 call id, i32 HRESULT, the out values
//
// Method 0 is the creation: arguments CLSID and IID, no out values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::remote {

inline constexpr std::uint16_t kCreateInstanceMethod = 0;

inline constexpr std::size_t kRequestHeaderBytes = 6;
inline constexpr std::size_t kReplyHeaderBytes = 8;

// No frame is larger: a bigger one is refused whole, on either side.
inline constexpr std::size_t kMaxFrameBytes = 1u << 20;

}  // namespace platform::remote
