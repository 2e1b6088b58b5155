// The results that belong to one block: the `Result` elements of a read's
// `Operation` document, by their position in it.
#pragma once

#include <algorithm>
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

// The text of each `Result` child of `operation` (UTF-8), in order: a reader
// of many blocks parses the read's document once and joins what each block
// takes with `join_results`. Nullopt as for block_results.
std::optional<std::vector<std::string>> result_elements(std::string_view operation);

// "<Operation>", results[first..first+count-1] (those that exist) and
// "</Operation>", in the results' own character type.
template <class String>
String join_results(const std::vector<String>& results, std::uint32_t first, std::uint32_t count) {
  constexpr typename String::value_type kOpen[] = {'<', 'O', 'p', 'e', 'r', 'a', 't', 'i', 'o', 'n', '>', 0};
  constexpr typename String::value_type kClose[] = {'<', '/', 'O', 'p', 'e', 'r', 'a', 't', 'i', 'o', 'n', '>', 0};
  const std::size_t begin = std::min<std::size_t>(first, results.size());
  const std::size_t end = std::min<std::uint64_t>(std::uint64_t{first} + count, results.size());
  std::size_t size = 23;
  for (std::size_t i = begin; i < end; ++i) size += results[i].size();
  String text;
  text.reserve(size);
  text += kOpen;
  for (std::size_t i = begin; i < end; ++i) text += results[i];
  text += kClose;
  return text;
}

}  // namespace memmgr
