// The settings model around validation: the current settings it derives,
// its reset, the document-source choice of the machine, and a commit that is
// all or nothing.
#include <gtest/gtest.h>

#include <array>

#include "lld/settings/current_settings.h"
#include "lld/settings/settings_xml.h"
#include "lld/settings/tests/settings_fixture.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace lld::testing {
namespace {

// Exercises the model as a whole: a Reset loads a description, a client document goes in through
// SetCurrentText, and the supported and current texts are compared with what they were before. The
// flags of TestSettings make the conversion or the NV data step fail on demand, which shows what
// is committed at which point. Other tests feed small hand-written descriptions through a resource
// table, with registry values deciding which document source survives. The last group calls the
// document functions directly on parsed XML.
class SettingsModel : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    settings_.m_strModelCode = "DUNE9X";
    ASSERT_TRUE(settings_.Reset());
  }
  TestSettings settings_;
};

TEST_F(SettingsModel, CurrentSettingsKeepOnlyTheCurrentChoices) {
  const std::string& current = settings_.GetCurrentText();
  // These groups describe the device rather than a choice, so the derived text must hold none of
  // them.
  for (const char* gone : {"//Indicators", "//Buttons", "//Sensors", "//Controls", "//Limits"}) {
    EXPECT_EQ(CountAt(current, gone), 0u) << gone;
  }
  EXPECT_EQ(CountAt(current, "//Item[@Name='ImageSource']"), 1u);
  EXPECT_EQ(AttrAt(current, "//Item[@Name='ImageSource']", "ID"), "Front1");
  EXPECT_EQ(CountAt(current, "//Item[@Name='Stream']"), 1u);
  EXPECT_EQ(AttrAt(current, "//Item[@Name='Stream']", "ID"), "Mono1");
  // Guards the next check, which would also pass on a document without Enums.
  EXPECT_GT(CountAt(current, "//Enum"), 20u);
  // Each Enum is reduced to a single child element, the current value.
  EXPECT_EQ(CountAt(current, "//Enum[count(*) != 1]"), 0u);
  EXPECT_EQ(CountAt(current, "//HardwareSettings/SerialNumber"), 1u);
  // The current text is what was converted, and what GetCurrent hands out.
  EXPECT_EQ(settings_.converted, current);
  // The length comes from the BSTR itself, so the whole string is compared and not just the part
  // before a first terminator.
  platform::Bstr copy(std::u16string_view(settings_.GetCurrent(), platform::SysStringLen(settings_.GetCurrent())));
  EXPECT_EQ(copy.to_utf8(), current);
}

TEST_F(SettingsModel, DocumentsSentBackUnchangedAreAccepted) {
  // Both texts are copied into the list before the first call, so the second is the supported
  // document as Reset left it. A client may send the full supported document as well as the
  // reduced one.
  for (std::string text : {settings_.GetCurrentText(), settings_.SupportedText()}) {
    EXPECT_EQ(settings_.SetCurrentText(text), LLD_OK);
  }
  std::optional<platform::Bstr> wide = platform::Bstr::from_utf8(settings_.GetCurrentText());
  ASSERT_TRUE(wide);
  EXPECT_EQ(settings_.SetCurrent(wide->get()), LLD_OK);
  // A null document is reported like malformed XML.
  EXPECT_EQ(settings_.SetCurrent(nullptr), LLD_ERR_INVALID_XML);
}

TEST_F(SettingsModel, AFailedConversionCommitsNothing) {
  const std::string supported = settings_.SupportedText();
  const std::string current = settings_.GetCurrentText();
  settings_.failConversion = true;
  // The edit itself is valid, so only the forced conversion failure can reject it.
  std::string client = Replace(current, "//OffTimeout/Range/Value", "<Value>60</Value>");
  EXPECT_EQ(settings_.SetCurrentText(client), LLD_ERR_UNEXPECTED);
  EXPECT_EQ(settings_.SupportedText(), supported);
  EXPECT_EQ(settings_.GetCurrentText(), current);
  // The time-out is stored only once the conversion has succeeded; otherwise the device would keep
  // a value the documents do not show.
  EXPECT_FALSE(settings_.storedOff);
  // UpdateCurrent runs into the same failing conversion and must also keep the old text.
  EXPECT_FALSE(settings_.UpdateCurrent());
  EXPECT_EQ(settings_.GetCurrentText(), current);
  settings_.failConversion = false;
  // The same client text now passes, which proves that the failed attempt left nothing behind that
  // blocks a retry.
  EXPECT_EQ(settings_.SetCurrentText(client), LLD_OK);
  EXPECT_EQ(settings_.storedOff, 60);
}

TEST_F(SettingsModel, OversizedAndMalformedDocumentsChangeNothing) {
  const std::string supported = settings_.SupportedText();
  std::string nested;
  // The tags are balanced, so this text can be refused only for its depth of 5000 levels.
  for (int k = 0; k < 5000; ++k) nested += "<Scanner>";
  for (int k = 0; k < 5000; ++k) nested += "</Scanner>";
  // The filler alone is as long as the limit, so the surrounding tags push the document past it.
  std::string huge = "<Scanner><PrinterEscString>" + std::string(kMaxSettingsDocumentBytes, 'x') +
                     "</PrinterEscString></Scanner>";
  // In order: no text, bytes that are not UTF-8, too deep, too long, and a CDATA section that
  // never ends.
  for (const std::string& client : {std::string(), std::string("\xff\xfe<"), nested, huge,
                                    std::string("<Scanner><![CDATA[")}) {
    EXPECT_EQ(settings_.SetCurrentText(client), LLD_ERR_INVALID_XML) << client.substr(0, 40);
  }
  EXPECT_EQ(settings_.SupportedText(), supported);
}

// The ID holds double quotes, which its single-quoted attribute allows. Pasted into a query of the
// form [@ID="..."], it would close the string early and form a union that selects both Front1 and
// Back1. Compared as text it equals no known ID, so the document is rejected as one with an
// unknown ID.
TEST_F(SettingsModel, ClientIdsAreMatchedAsTextNotAsQueries) {
  const std::string supported = settings_.SupportedText();
  // An ID that would widen a built query selects nothing here.
  std::string client = Replace(settings_.GetCurrentText(), "//ImageSources/List",
                               "<List><Item Name=\"ImageSource\" ID='Front1\"] | //*[@ID=\"Back1' IsSet=\"true\"/></List>");
  EXPECT_EQ(settings_.SetCurrentText(client), LLD_ERR_INVALID_XML);
  EXPECT_EQ(settings_.SupportedText(), supported);
}

TEST_F(SettingsModel, ResetFailuresKeepTheDocuments) {
  const std::string supported = settings_.SupportedText();
  settings_.failNvData = true;
  EXPECT_FALSE(settings_.Reset());
  // Cleared first, so that the second Reset fails through the conversion alone.
  settings_.failNvData = false;
  settings_.failConversion = true;
  EXPECT_FALSE(settings_.Reset());
  EXPECT_EQ(settings_.SupportedText(), supported);

  std::vector<std::uint8_t> noSource = Utf16Resource("<Scanner><DocumentSources/></Scanner>");
  // The same document without its FF FE mark, so this row has two reasons to fail.
  std::vector<std::uint8_t> noMark(noSource.begin() + 2, noSource.end());
  for (const std::vector<std::uint8_t>* bytes : {&noSource, &noMark}) {
    std::array<XmlResource, 1> table{{{kSupportedSettingsResource, *bytes}}};
    TestSettings other(table);
    EXPECT_FALSE(other.Reset());
    // A model that was never reset successfully has no current text and hands out null, not an
    // empty string.
    EXPECT_EQ(other.GetCurrent(), nullptr);
  }
  TestSettings empty(ResourceModule{});
  EXPECT_FALSE(empty.Reset());
}

// Two document sources: the machine's DisableButtons keeps one.
class TwoSources : public platform::testing::MachineRootTest {
 protected:
  // Two sources of which only the first is set and default, with FixedMultiSource as the current
  // mode. Dropping the first source thus removes the set one, and dropping either leaves a mode
  // that no longer fits.
  static std::string Description(const std::string& secondType) {
    auto source = [](const char* id, const std::string& type, bool set) {
      return std::string("<Item Name=\"DocumentSource\" ID=\"") + id + "\" Type=\"" + type + "\"" +
             (set ? " IsSet=\"true\" IsSetByDefault=\"true\"" : "") + "><Limits><Width>8500</Width></Limits></Item>";
    };
    return "<Scanner><DocumentSourceModes><Enum><Value>SingleSource</Value>"
           "<Value IsCurrent=\"true\" IsDefault=\"true\">FixedMultiSource</Value></Enum></DocumentSourceModes>"
           "<DocumentSources><List>" +
           source("ADF", "ADF", true) + source("Second", secondType, false) + "</List></DocumentSources></Scanner>";
  }
  // The last part of the key path equals the model code the test assigns, and the value goes to
  // the 32-bit registry view. A failed assertion here ends only this helper, not the calling test.
  static void DisableButtons(std::uint32_t value) {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create("Software\\Kestrelon\\DUNE9X", platform::kKeyAllAccess | platform::kKeyWow64_32Key, key),
              platform::kErrorSuccess);
    key.set_dword("DisableButtons", value);
  }
};

TEST_F(TwoSources, DisableButtonsDropsOneSource) {
  struct Row {
    const char* secondType;
    std::optional<std::uint32_t> flags;
    std::vector<std::string> kept;
    bool twoKinds;
  };
  // 0x8000 drops the ADF. 0x4000 drops the second source if it is a Flatbed or a Tray, but keeps a
  // Transparency unit. The row without flags must stay first: the rows share one registry and
  // nothing deletes the value, so later it would see the flags of the row before.
  const Row rows[] = {
      {"Flatbed", std::nullopt, {"ADF", "Second"}, true},
      {"Flatbed", 0x0001, {"ADF", "Second"}, true},  // bits outside 0xC000 count for nothing
      {"Flatbed", 0x8000, {"Second"}, false},
      {"Flatbed", 0x4000, {"ADF"}, false},
      {"Tray", 0x4000, {"ADF"}, false},
      {"Transparency", 0x4000, {"ADF", "Second"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.secondType) + " " + std::to_string(row.flags.value_or(0)));
    if (row.flags) DisableButtons(*row.flags);
    std::vector<std::uint8_t> bytes = Utf16Resource(Description(row.secondType));
    std::array<XmlResource, 1> table{{{kSupportedSettingsResource, bytes}}};
    TestSettings settings(table);
    settings.m_strModelCode = "DUNE9X";
    ASSERT_TRUE(settings.Reset());
    std::vector<std::string> kept;
    std::string supported = settings.SupportedText();
    // The IDs are tried in the order the rows list them, since the vectors are compared element by
    // element.
    for (std::string id : {"ADF", "Second"}) {
      if (CountAt(supported, "//Item[@ID='" + id + "']") == 1) kept.push_back(id);
    }
    EXPECT_EQ(kept, row.kept);
    EXPECT_EQ(settings.TwoSourceKinds(), row.twoKinds);
    // With one source left there is nothing to choose between, so a single mode remains and it
    // must be the current one.
    if (row.kept.size() == 1) {
      EXPECT_EQ(CountAt(supported, "//DocumentSourceModes//Value"), 1u);
      EXPECT_EQ(AttrAt(supported, "//DocumentSourceModes//Value", "IsCurrent"), "true");
    }
  }
}

TEST(SettingsDocuments, ModuleElementsAndNestedLimitsGo) {
  common::XmlDocPtr doc = sx::Parse(
      "<Scanner><A ModuleID=\"1\"><B ModuleID=\"2\"/></A><C><D ModuleID=\"3\">x</D><E>y</E></C>"
      "<Limits><Limits><W>1</W></Limits></Limits></Scanner>");
  // An element with a ModuleID goes with its whole subtree: B disappears along with A, while C
  // stays because only its child D is marked. Limits are untouched at this stage.
  RemoveModuleNodes(doc.get());
  EXPECT_EQ(sx::Serialize(doc.get()), "<Scanner><C><E>y</E></C><Limits><Limits><W>1</W></Limits></Limits></Scanner>");
  EXPECT_EQ(DeriveCurrentSettings(doc.get()), "<Scanner><C><E>y</E></C></Scanner>");
  // Lists and Enums keep their current, set and setup children; emptied parents go.
  common::XmlDocPtr choices = sx::Parse(
      "<Scanner><Group><List><Item ID=\"a\"/></List></Group><Keep><List><Item ID=\"b\" Usage=\"Setup\"/>"
      "<Item ID=\"c\"/><Item ID=\"d\" IsSet=\"true\"><Enum><Value>1</Value><Value IsCurrent=\"true\">2</Value></Enum>"
      "</Item></List></Keep></Scanner>");
  // Item a is neither set nor for setup, so its List empties and then Group goes too. Item b stays
  // for its Usage although it is not set, c goes, and d keeps only its current value.
  EXPECT_EQ(DeriveCurrentSettings(choices.get()),
            "<Scanner><Keep><List><Item ID=\"b\" Usage=\"Setup\"/><Item ID=\"d\" IsSet=\"true\"><Enum>"
            "<Value IsCurrent=\"true\">2</Value></Enum></Item></List></Keep></Scanner>");
}

// The description gains a sleep time-out of 15 in place of the vendor name. An off time-out of 10
// would come before sleep and is raised to 15, 20 is kept, and 0 is exempt and stays 0. Raising
// the value still returns LLD_OK, not LLD_ERR_VALUE_ADJUSTED, so a client learns of it only from
// the document.
TEST_F(SettingsModel, OffTimeoutNeverPrecedesSleep) {
  // A description with both time-outs.
  std::string description = Replace(DescriptionText(), "//HardwareSettings/VendorName",
                                    "<SleepTimeout><Range><Value Minimum=\"0\" Maximum=\"240\" Step=\"1\" "
                                    "Default=\"15\">15</Value></Range></SleepTimeout>");
  std::vector<std::uint8_t> bytes = Utf16Resource(description);
  std::array<XmlResource, 1> table{{{kSupportedSettingsResource, bytes}}};
  TestSettings settings(table);
  ASSERT_TRUE(settings.Reset());
  const char* kOffPath = "//HardwareSettings/OffTimeout/Range/Value";
  struct Row {
    const char* off;
    std::uint16_t stored;
  };
  // The rows share one model, so each edit starts from the current text the row before left.
  for (Row row : {Row{"10", 15}, Row{"0", 0}, Row{"20", 20}}) {
    std::string client = Replace(settings.GetCurrentText(), kOffPath, std::string("<Value>") + row.off + "</Value>");
    EXPECT_EQ(settings.SetCurrentText(client), LLD_OK);
    EXPECT_EQ(settings.storedSleep, 15);
    EXPECT_EQ(settings.storedOff, row.stored) << row.off;
    EXPECT_EQ(TextAt(settings.SupportedText(), kOffPath), std::to_string(row.stored));
  }
}

}  // namespace
}  // namespace lld::testing
