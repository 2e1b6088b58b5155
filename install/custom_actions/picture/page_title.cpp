// Reading a page's title in its own code page.
#include "install/custom_actions/picture/page_title.h"

#include <iconv.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/files/path_mapping.h"

namespace picture {

namespace {

constexpr std::string_view kCharset = "charset=";
constexpr std::size_t kMaxCharsetBytes = 255;

const char* IconvName(std::uint32_t codePage) {
  switch (codePage) {
    case 1251: return "CP1251";
    default: return "CP1252";
  }
}

// One iconv descriptor for one decode.
class Decoder {
 public:
  explicit Decoder(const char* from) : cd_(::iconv_open("UTF-8", from)) {}
  ~Decoder() {
    if (valid()) ::iconv_close(cd_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::uint32_t GetPageCodePage(std::string_view bytes) {
  const std::size_t at = bytes.find(kCharset);
  if (at == std::string_view::npos) return 0;
  std::string_view value = bytes.substr(at + kCharset.size());
  value = value.substr(0, std::min(value.find('"'), kMaxCharsetBytes));
  if (value == "windows-1251") return 1251;
  if (value == "windows-1252") return 1252;
  return 0;
}

std::string DecodePageText(std::string_view bytes, std::uint32_t codePage) {
  Decoder decoder(IconvName(codePage == 0 ? kSystemAnsiCodePage : codePage));
  std::string out;
  if (!decoder.valid()) return out;
  out.reserve(bytes.size() * 2);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    const std::size_t done = ::iconv(decoder.get(), &in, &inLeft, &to, &toLeft);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A byte the code page leaves undefined stands for itself no more.
      out.append("\xEF\xBF\xBD");
      ++in;
      --inLeft;
    }
  }
  return out;
}

std::string PageTitleOfText(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  const std::string text = DecodePageText(bytes, GetPageCodePage(bytes));
  const std::size_t open = text.find("<title>");
  const std::size_t close = text.find("</title>");
  if (open == std::string::npos || close == std::string::npos) return {};
  const std::size_t begin = open + 7;
  return close > begin ? text.substr(begin, close - begin) : std::string();
}

std::string GetPageTitle(std::string_view windowsPath) {
  const platform::MappedPath path = platform::map_windows_path(windowsPath);
  std::error_code error;
  // Only a plain file: a device or pipe named like a page would hold us.
  if (!path || !std::filesystem::is_regular_file(path.host(), error)) return {};
  std::ifstream in(path.host(), std::ios::binary);
  if (!in) return {};
  std::string bytes(kMaxPageBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // Text mode on the page's own system turns CR LF into LF; the title is the
  // same either way, and pages with LF alone have one too.
  return PageTitleOfText(bytes);
}

}  // namespace picture
