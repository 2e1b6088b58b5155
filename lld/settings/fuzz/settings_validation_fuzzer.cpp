// Fuzzes SetCurrent: the input is a client's settings document, validated
// against the stored description; whatever it answers, the documents must
// stay consistent (a failure changes nothing, a success leaves one current
// choice per Enum).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lld/settings/tests/settings_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lld::testing::TestSettings* settings = [] {
    static lld::testing::TestSettings instance;
    if (!instance.Reset()) std::abort();
    return &instance;
  }();
  std::string client(reinterpret_cast<const char*>(data), size);
  // Half the inputs are edits of the current settings, so the rules see paths they know.
  if (!client.empty() && client[0] == '@') {
    std::string current = settings->GetCurrentText();
    std::size_t at = current.size() / 2;
    if (client.size() > 2) at = (static_cast<unsigned char>(client[1]) * current.size()) / 256;
    client = current.substr(0, at) + client.substr(2 % client.size()) + current.substr(at);
  }
  std::string supported = settings->SupportedText();
  std::string current = settings->GetCurrentText();
  lld::LLDError result = settings->SetCurrentText(client);
  if (result != lld::LLD_OK && result != lld::LLD_ERR_VALUE_ADJUSTED) {
    if (settings->SupportedText() != supported || settings->GetCurrentText() != current) std::abort();
  } else if (lld::testing::CountAt(settings->GetCurrentText(), "//Enum[count(Value) != 1]") != 0) {
    std::abort();
  }
  // Back to the description for the next input.
  if (result == lld::LLD_OK || result == lld::LLD_ERR_VALUE_ADJUSTED) settings->Reset();
  return 0;
}
