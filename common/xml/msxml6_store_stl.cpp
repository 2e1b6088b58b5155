// The string policy of the std::string XML store.
#include "common/xml/msxml6_store_stl.h"

#include <cstdio>

namespace common {
namespace {

// Converts between std::string and the store's native text, which are the same type here, so
// conversions are plain copies that always succeed.
constexpr std::size_t kIntBufferChars = 32;

}  // namespace

void MSXML6StoreSTL::IntToString(std::unique_ptr<char[]>& buffer, int value) {
  if (!buffer) buffer = std::make_unique<char[]>(kIntBufferChars);
  // The longest int, "-2147483648", needs 12 characters with its terminator.
  std::snprintf(buffer.get(), kIntBufferChars, "%d", value);
}

bool MSXML6StoreSTL::StringFromBSTR(std::string& out, const XmlNativeText& in) {
  out = in;
  return true;
}

bool MSXML6StoreSTL::StringToBSTR(XmlNativeText& out, const std::string& in) {
  out = in;
  return true;
}

bool MSXML6StoreSTL::CharsToBSTR(XmlNativeText& out, const char* in) {
  // Building a std::string from a null pointer is undefined, hence the test.
  out = in != nullptr ? in : "";
  return true;
}

void MSXML6StoreSTL::FreeIntString(std::unique_ptr<char[]>& buffer) { buffer.reset(); }

const char* MSXML6StoreSTL::StringCStr(const std::string& s, bool* must_free) {
  // The pointer belongs to `s` and ends with it.
  if (must_free != nullptr) *must_free = false;
  return s.c_str();
}

}  // namespace common
