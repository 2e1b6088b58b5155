// State-file text: UTF-16LE bytes, numbers and the DRVCFG record.
#include "install/custom_actions/toolbox/state_file_text.h"

#include <limits>

#include "platform/text/utf.h"

namespace custom_actions {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strtoul's rule for one base: blanks, sign, an optional "0x" for base 16, digits.
std::optional<std::uint32_t> ParseUnsigned(std::string_view text, int base) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The prefix is skipped only when a hex digit follows it. In a bare "0x" the "0" is then read as
  // the number and parsing stops at the "x".
  if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      HexDigit(text[i + 2]) >= 0) {
    i += 2;
  }
  std::uint64_t value = 0;
  bool digits = false;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0 || digit >= base) break;
    digits = true;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // At most 2^32 - 1 is carried into the next step, so the 64-bit product can't wrap however
    // many digits follow. The flag remembers that the real value was larger.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      overflow = true;
      value = std::numeric_limits<std::uint32_t>::max();
    }
  }
  if (!digits) return std::nullopt;
  // Overflow wins over the sign, as in strtoul: "-99999999999" gives 0xFFFFFFFF. Without overflow
  // the minus wraps, so "-2" gives 0xFFFFFFFE.
  if (overflow) return std::numeric_limits<std::uint32_t>::max();
  auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace

// Text that is no valid UTF-8 gives no bytes, the same result as an empty text.
std::vector<std::uint8_t> EncodeStateText(std::string_view utf8) {
  std::vector<std::uint8_t> bytes;
  std::optional<std::u16string> text = platform::utf8_to_utf16(utf8);
  if (!text) return bytes;
  for (char16_t unit : *text) {
    // Low byte first: "7" (0x0037) becomes the bytes 37 00.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

std::optional<std::string> DecodeStateText(std::span<const std::uint8_t> bytes) {
  const std::size_t seen = std::min(bytes.size(), kStateFileReadBytes);
  std::u16string text;
  for (std::size_t i = 0; i + 1 < seen; i += 2) {
    const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  return platform::utf16_to_utf8(text);
}

std::uint32_t ParseDecimal(std::string_view text) { return ParseUnsigned(text, 10).value_or(0); }

// The prefix test is case-sensitive: "0x1F" gives 31, "0X1F" gives 0.
std::uint32_t ParseDrvcfg(std::string_view text) {
  if (!text.starts_with("0x")) return 0;
  return ParseUnsigned(text.substr(2), 16).value_or(0);
}

std::optional<WiaOnlyRecord> ParseWiaOnlyRecord(std::string_view text) {
  // A model may itself contain "_", so the last one is the cut: "DUNE_9X_3" gives "DUNE_9X" and 3.
  const std::size_t cut = text.rfind('_');
  if (cut == std::string_view::npos) return std::nullopt;
  WiaOnlyRecord record;
  record.model = std::string(text.substr(0, cut));
  record.number = ParseDecimal(text.substr(cut + 1));
  // The number is unsigned, so one upper bound is enough: "-1" arrives as 0xFFFFFFFF and is
  // refused.
  record.accepted = record.number <= 15;
  return record;
}

std::string FormatWiaOnlyRecord(std::string_view model, std::uint32_t number) {
  // Written as a signed number: 0xFFFFFFFF becomes "-1", which ParseDecimal turns back into
  // 0xFFFFFFFF.
  return std::string(model) + "_" + std::to_string(static_cast<std::int32_t>(number));
}

}  // namespace custom_actions
