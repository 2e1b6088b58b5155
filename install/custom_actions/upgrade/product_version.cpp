// Version fields compared as numbers, never as cut text.
#include "install/custom_actions/upgrade/product_version.h"

#include <charconv>

namespace upgrade {

namespace {

// One decimal field at the start of `text`, advancing past it.
std::optional<unsigned long> TakeField(std::string_view& text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::optional<ProductVersion> ParseProductVersion(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  ProductVersion version{0, 0, 0};
  for (std::size_t field = 0; field < version.size(); ++field) {
    const std::optional<unsigned long> value = TakeField(text);
    if (!value) return std::nullopt;
    version[field] = *value;
    if (text.empty()) return version;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
    if (text.empty()) return version;  // "4.1." reads as 4.1.0
  }
  // The build field and beyond only need to be there as text.
  return version;
}

ProductVersion ParseVersionLimit(std::string_view text) {
  ProductVersion limit{1, 0, 0};
  for (std::size_t field = 0; field < limit.size(); ++field) {
    const std::optional<unsigned long> value = TakeField(text);
    if (!value) break;
    limit[field] = *value;
    if (text.empty() || text.front() != '.') break;
    text.remove_prefix(1);
  }
  return limit;
}

bool IsVersionBelow(const ProductVersion& installed, const ProductVersion& limit) { return installed < limit; }

}  // namespace upgrade
