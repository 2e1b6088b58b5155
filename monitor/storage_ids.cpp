// Serial segments of scanner disk ids.
#include "monitor/storage_ids.h"

#include "platform/text/case_fold.h"

namespace monitor {

namespace {

bool field_boundary(std::string_view text, std::size_t at) {
  return at == text.size() || text[at] == '&' || text[at] == '#';
}

// The first occurrence of the vendor and product text standing as a whole
// field; a longer product name that begins with it is another product.
std::size_t find_vendor_product(std::string_view copy) {
  const std::string_view wanted = kScannerVendorProduct;
  for (std::size_t at = copy.find(wanted); at != std::string_view::npos; at = copy.find(wanted, at + 1)) {
    const bool starts = at == 0 || copy[at - 1] == '&' || copy[at - 1] == '#';
    if (starts && field_boundary(copy, at + wanted.size())) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> SerialSegment(std::string_view strInstanceId) {
  std::string copy = platform::ascii_upper(strInstanceId);
  for (char& c : copy) {
    if (c == '\\') c = '#';
  }
  const std::size_t match = find_vendor_product(copy);
  if (match == std::string::npos) return std::nullopt;
  const std::size_t hash = copy.find('#', match);
  if (hash == std::string::npos) return std::nullopt;
  const std::size_t end = copy.find('#', hash + 1);
  std::string segment = copy.substr(hash + 1, end == std::string::npos ? std::string::npos : end - hash - 1);
  const std::size_t amp = segment.rfind('&');
  if (amp != std::string::npos) segment.resize(amp);
  return segment;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::ascii_upper(a) == platform::ascii_upper(b);
}

}  // namespace monitor
