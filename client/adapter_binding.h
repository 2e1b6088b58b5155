// The scanner's LLD adapter (DUNE9XK) as a front end drives it: its two
// exports bound by name, and one open scanner handle whose lock and handle
// are given back on every path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lld/interface/lld_adapter_abi.h"
#include "platform/modules/module_loader.h"

namespace mainjob {

struct AdapterBinding {
  lld::LldControlFunction* Control = nullptr;
  lld::LldReadFunction* Read = nullptr;
  // True when both exports were found; `missing` names the first that was not.
  bool Bind(const platform::Library& library, std::string* missing);
};

// The XPath of the feeder's paper-present sensor.
inline constexpr const char* kPaperPresentXPath =
    "/Scanner/DocumentSources/List/Item[@ID=\"Feeder\"]/Sensors/List/Item[@ID=\"PaperPresent\"]";

// An adapter call's answer, read from its error XML.
struct AdapterAnswer {
  int code = -1;  // -1: no readable error XML
  std::string description;
  bool ok() const { return code == 0; }
};
AdapterAnswer ParseErrorXml(std::string_view xml);

// The UTF-8 text of a BSTR, which is freed.
std::string TakeBstr(char16_t* text);

// One open scanner: unlocked and closed when it goes.
class AdapterScanner {
 public:
  explicit AdapterScanner(const AdapterBinding& adapter) : adapter_(adapter) {}
  ~AdapterScanner();
  AdapterScanner(const AdapterScanner&) = delete;
  AdapterScanner& operator=(const AdapterScanner&) = delete;

  AdapterAnswer Open(const std::string& symbolicName);
  AdapterAnswer Lock(std::uint32_t timeoutMs);
  AdapterAnswer Cancel() { return Call(lld::LLD_CC_CANCEL_OPERATION); }
  AdapterAnswer GetCurrent(std::string& xml);
  // The supported settings (with no device open: the stored description).
  AdapterAnswer GetSupported(std::string& xml);
  AdapterAnswer SetCurrent(const std::string& xml);
  // One chunk: bytes written into `buffer`, the boundary, and on success
  // the block metadata (on failure the answer carries the error XML's code).
  AdapterAnswer Read(std::uint8_t* buffer, std::uint32_t& bytes, std::uint32_t& boundary, std::string& metadata);
  // Whether the feeder holds paper, as its sensor says; nullopt when it
  // cannot be asked.
  std::optional<bool> PaperPresent();

 private:
  AdapterAnswer Call(std::uint32_t code, const std::string* in = nullptr, std::string* out = nullptr,
                     const void* buffer = nullptr, std::uint32_t size = 0, void* outBuffer = nullptr,
                     std::uint32_t* outSize = nullptr);

  const AdapterBinding& adapter_;
  lld::LldHandle handle_ = 0;
  bool locked_ = false;
};

}  // namespace mainjob
