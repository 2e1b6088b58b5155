// Calls of the adapter's exports and the answers in their error XML.
#include "client/adapter_binding.h"

#include <optional>

#include "platform/text/bstr.h"
#include "client/xml_text.h"

namespace mainjob {


// Loads the adapter's two exports and wraps them so that each call ends in an AdapterAnswer. Bind
// must succeed before an AdapterScanner is used, and the binding must outlive the scanner, which
// holds a reference to it. Control requests all pass through Call, which converts the text, frees
// the returned BSTRs and parses the error XML; Read has its own export and its own result rule.
// Open stores the handle and Lock the lock, and the destructor gives back just what was obtained.
bool AdapterBinding::Bind(const platform::Library& library, std::string* missing) {
  Control = library.function<lld::LldControlFunction>(lld::kLldControlExport);
  Read = library.function<lld::LldReadFunction>(lld::kLldReadExport);
  // With both exports absent the control export is named; with both found, `missing` is cleared.
  if (missing != nullptr) *missing = Control == nullptr ? lld::kLldControlExport : Read == nullptr ? lld::kLldReadExport : "";
  return Control != nullptr && Read != nullptr;
}

// The code stays -1 when the element is absent or is no number that fits an int, so an unreadable
// answer never passes for success.
AdapterAnswer ParseErrorXml(std::string_view xml) {
  AdapterAnswer answer;
  const std::optional<std::string> code = XmlText(xml, "/Result/ErrorCode");
  if (!code) return answer;
  try {
    answer.code = std::stoi(*code);
  } catch (const std::exception&) {
    return answer;
  }
  answer.description = XmlText(xml, "/Result/Description").value_or("");
  return answer;
}

// Attaching takes ownership, so the caller must not use or free `text` afterwards. Text that
// cannot be converted comes back empty.
std::string TakeBstr(char16_t* text) {
  platform::Bstr owned = platform::Bstr::attach(text);
  return owned.to_utf8().value_or("");
}

AdapterScanner::~AdapterScanner() {
  // A zero handle means no Open succeeded, so there is nothing to unlock or close.
  if (handle_ == 0) return;
  // The lock is released while the handle is still open; closing comes last.
  if (locked_) Call(lld::LLD_CC_UNLOCK_SCANNER);
  Call(lld::LLD_CC_CLOSE_DEVICE);
}

AdapterAnswer AdapterScanner::Call(std::uint32_t code, const std::string* in, std::string* out, const void* buffer,
                                   std::uint32_t size, void* outBuffer, std::uint32_t* outSize) {
  // Held outside the `if` so that the BSTR lives until Control has returned.
  std::optional<platform::Bstr> text;
  if (in != nullptr) text = platform::Bstr::from_utf8(*in);
  char16_t* outText = nullptr;
  char16_t* error = nullptr;
  // Control's return value is not used: the error XML alone decides the answer.
  adapter_.Control(handle_, code, text ? text->get() : nullptr, out != nullptr ? &outText : nullptr, buffer, size,
                   outBuffer, outSize, &error);
  // Taken whatever the outcome, so the BSTR is freed on failure too; `out` is then overwritten
  // even by a failed call.
  if (out != nullptr) *out = TakeBstr(outText);
  return ParseErrorXml(TakeBstr(error));
}

AdapterAnswer AdapterScanner::Open(const std::string& symbolicName) {
  lld::LldHandle handle = 0;
  std::uint32_t size = sizeof handle;
  const AdapterAnswer answer = Call(lld::LLD_CC_OPEN_DEVICE, &symbolicName, nullptr, nullptr, 0, &handle, &size);
  // Stored only on success, so after a failed Open the destructor makes no calls.
  if (answer.ok()) handle_ = handle;
  return answer;
}

AdapterAnswer AdapterScanner::Lock(std::uint32_t timeoutMs) {
  const AdapterAnswer answer = Call(lld::LLD_CC_LOCK_SCANNER, nullptr, nullptr, &timeoutMs, sizeof timeoutMs);
  locked_ = answer.ok();
  return answer;
}

std::optional<bool> AdapterScanner::PaperPresent() {
  const std::string sensor = kPaperPresentXPath;
  std::uint32_t state = 0;
  std::uint32_t size = sizeof state;
  // The size goes in as the room, 4 bytes, and must come back as 4; another size means `state`
  // cannot be relied on, and gives nullopt rather than "no paper".
  if (!Call(lld::LLD_CC_POLL_SENSOR, &sensor, nullptr, nullptr, 0, &state, &size).ok() || size != sizeof state) {
    return std::nullopt;
  }
  return state != 0;
}

AdapterAnswer AdapterScanner::GetCurrent(std::string& xml) { return Call(lld::LLD_CC_GET_CURRENT, nullptr, &xml); }

AdapterAnswer AdapterScanner::GetSupported(std::string& xml) { return Call(lld::LLD_CC_GET_SUPPORTED, nullptr, &xml); }

AdapterAnswer AdapterScanner::SetCurrent(const std::string& xml) { return Call(lld::LLD_CC_SET_CURRENT, &xml); }

// `bytes` carries the buffer's capacity in and the count read out. The one result text is block
// metadata on success and error XML on failure, so the return value must be looked at before the
// text; `metadata` is left alone on failure.
AdapterAnswer AdapterScanner::Read(std::uint8_t* buffer, std::uint32_t& bytes, std::uint32_t& boundary,
                                   std::string& metadata) {
  char16_t* result = nullptr;
  const bool ok = adapter_.Read(handle_, buffer, &bytes, &result, &boundary) != 0;
  std::string text = TakeBstr(result);
  if (!ok) {
    AdapterAnswer answer = ParseErrorXml(text);
    // An error code of 7 passes through as 7, while unreadable XML (-1) becomes 1.
    if (answer.code == 0 || answer.code == -1) answer.code = 1;  // a failed read never reads as success
    return answer;
  }
  metadata = std::move(text);
  // Code 0 is given explicitly, as a default answer holds -1 and would read as a failure.
  return AdapterAnswer{0, {}};
}

}  // namespace mainjob
