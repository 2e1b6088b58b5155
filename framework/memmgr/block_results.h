// The results that belong to one block: the `Result` elements of a read's
// `Operation` document, by their position in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memmgr {

// "<Operation>" with the `Result` children first..first+count-1 of
// `operation` (UTF-8), in order, and "</Operation>"; results past the
// document's end are left out. Nullopt when `operation` is no well-formed
// `Operation` document.
std::optional<std::string> block_results(std::string_view operation, std::uint32_t first, std::uint32_t count);

// The same in two steps, so a payload parses its document once for all its
// blocks: each `Result` child of `operation` as its own markup (nullopt as
// above), then "<Operation>" with results first..first+count-1 of those.
std::optional<std::vector<std::string>> operation_results(std::string_view operation);
std::string join_block_results(const std::vector<std::string>& results, std::uint32_t first, std::uint32_t count);

}  // namespace memmgr
