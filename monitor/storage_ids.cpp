// Serial segments of scanner disk ids.
#include "monitor/storage_ids.h"

#include "platform/text/case_fold.h"

namespace monitor {

std::optional<std::string> SerialSegment(std::string_view strInstanceId) {
  std::string copy = platform::ascii_upper(strInstanceId);
  for (char& c : copy) {
    if (c == '\\') c = '#';
  }
  const std::size_t match = copy.find(kScannerVendorProduct);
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
