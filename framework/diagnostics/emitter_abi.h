// The entry point an emitter library exports: one log line per call, UTF-8
// texts, safe to call from many threads at once; its result is ignored.
#pragma once

#include <cstdint>

namespace framework::diagnostics {

inline constexpr const char* kEmitEntryName = "Emit";

// source is "<application>.<feature>"; message may be null (an empty text).
using EmitFunction = void (*)(const char* company, std::uint32_t level, std::uint32_t processId,
                              std::uint32_t threadId, const char* timestamp, const char* source,
                              const char* message);

}  // namespace framework::diagnostics
