// A settings model with a recording stand-in for the model's conversion, and
// helpers that read and edit settings documents for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lld/settings/scanner_settings_base.h"

namespace lld::testing {

class TestSettings : public CMRVScannerSettingsBase {
 public:
  using CMRVScannerSettingsBase::CMRVScannerSettingsBase;

  bool IsReady() override { return true; }
  bool ConvertXmlToSettings(const std::string& current) override {
    ++conversions;
    converted = current;
    return !failConversion;
  }
  void StorePowerSavingTime(std::uint16_t minutes) override { storedSleep = minutes; }
  void StorePowerOffTime(std::uint16_t minutes) override { storedOff = minutes; }
  bool ApplyNvData(xmlDoc*) override { return !failNvData; }
  bool TwoSourceKinds() const { return m_bTwoSourceKinds; }
  std::string SupportedText();

  bool failConversion = false;
  bool failNvData = false;
  int conversions = 0;
  std::string converted;
  std::optional<std::uint16_t> storedSleep;
  std::optional<std::uint16_t> storedOff;
};

// The supported document of any settings object as UTF-8.
std::string TestSettingsText(CMRVScannerSettingsBase& settings);
// The stored description (resource 110) as UTF-8.
std::string DescriptionText();
// UTF-16LE bytes after FF FE, as resources are stored.
std::vector<std::uint8_t> Utf16Resource(const std::string& text);

// Texts and attributes of the elements an XPath selects in a document text.
std::vector<std::string> TextsAt(const std::string& xml, const std::string& xpath);
std::optional<std::string> TextAt(const std::string& xml, const std::string& xpath);
std::optional<std::string> AttrAt(const std::string& xml, const std::string& xpath, const char* name);
std::size_t CountAt(const std::string& xml, const std::string& xpath);

// The document with the first element the XPath selects replaced by a fragment.
std::string Replace(const std::string& xml, const std::string& xpath, const std::string& fragment);
// The document with the fragment appended to the first element the XPath selects.
std::string Append(const std::string& xml, const std::string& xpath, const std::string& fragment);
// A partial document holding `inner` inside a stream of the feeder's front side.
std::string StreamFragment(const std::string& streamId, const std::string& inner);
// A gamma table text of `entries` identity entries, sixteen to a line.
std::string IdentityGammaText(int entries, const char* separator = " ");

}  // namespace lld::testing
