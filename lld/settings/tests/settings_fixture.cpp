// Test support of the settings model.
#include "lld/settings/tests/settings_fixture.h"

#include "common/util/format.h"
#include "lld/settings/settings_xml.h"
#include "platform/text/utf.h"

namespace lld::testing {

// Reads and edits settings documents held as plain strings, so that tests can compare them
// directly. The query helpers parse the text on each call and return copies, so no libxml2 node
// outlives the call. Replace and Append share Edit, which changes a parsed tree and serialises it
// back, or returns a marker element when there is nothing to edit. StreamFragment and
// IdentityGammaText build client input from scratch.
std::string TestSettingsText(CMRVScannerSettingsBase& settings) {
  platform::Bstr text = platform::Bstr::attach(settings.GetSupported());
  return text.to_utf8().value_or("");
}

std::string TestSettings::SupportedText() { return TestSettingsText(*this); }

std::string DescriptionText() {
  std::optional<std::u16string> text = LoadXmlResource(AdapterResources(), kSupportedSettingsResource);
  return text ? platform::utf16_to_utf8(*text).value_or("") : "";
}

// Each unit is stored low byte first: "A" (U+0041) becomes 41 00 after the mark. Text that fails
// to convert leaves just the two mark bytes.
std::vector<std::uint8_t> Utf16Resource(const std::string& text) {
  std::vector<std::uint8_t> bytes{0xFF, 0xFE};
  for (char16_t unit : platform::utf8_to_utf16(text).value_or(u"")) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

std::vector<std::string> TextsAt(const std::string& xml, const std::string& xpath) {
  std::vector<std::string> texts;
  common::XmlDocPtr doc = sx::Parse(xml);
  for (xmlNode* node : sx::Select(doc.get(), nullptr, xpath)) texts.push_back(sx::Text(node));
  return texts;
}

std::optional<std::string> TextAt(const std::string& xml, const std::string& xpath) {
  std::vector<std::string> texts = TextsAt(xml, xpath);
  if (texts.empty()) return std::nullopt;
  return texts.front();
}

std::optional<std::string> AttrAt(const std::string& xml, const std::string& xpath, const char* name) {
  common::XmlDocPtr doc = sx::Parse(xml);
  return sx::Attr(sx::SelectFirst(doc.get(), nullptr, xpath), name);
}

// An element without text still counts, because TextsAt adds one string per selected node.
std::size_t CountAt(const std::string& xml, const std::string& xpath) { return TextsAt(xml, xpath).size(); }

namespace {

std::string Edit(const std::string& xml, const std::string& xpath, const std::string& fragment, bool replace) {
  common::XmlDocPtr doc = sx::Parse(xml);
  common::XmlDocPtr part = sx::Parse(fragment);
  xmlNode* target = sx::SelectFirst(doc.get(), nullptr, xpath);
  // The marker is itself well-formed XML, so callers have to compare against it to notice a failed
  // edit.
  if (target == nullptr || !part) return "<EditFailed/>";
  // The fragment's nodes belong to part and are freed with it, so a deep copy made for doc goes
  // into the tree.
  xmlNode* copy = xmlDocCopyNode(xmlDocGetRootElement(part.get()), doc.get(), 1);
  if (replace) {
    xmlReplaceNode(target, copy);
    // xmlReplaceNode only unlinks the old node, which then has no owner and must be freed here.
    xmlFreeNode(target);
  } else {
    xmlAddChild(target, copy);
  }
  return sx::Serialize(doc.get()).value_or("");
}

}  // namespace

std::string Replace(const std::string& xml, const std::string& xpath, const std::string& fragment) {
  return Edit(xml, xpath, fragment, true);
}

std::string Append(const std::string& xml, const std::string& xpath, const std::string& fragment) {
  return Edit(xml, xpath, fragment, false);
}

std::string StreamFragment(const std::string& streamId, const std::string& inner) {
  return "<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"Feeder\" IsSet=\"true\"><ImageSources><List>"
         "<Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\"><Streams><List><Item Name=\"Stream\" ID=\"" +
         streamId + "\" IsSet=\"true\">" + inner +
         "</Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
}

std::string IdentityGammaText(int entries, const char* separator) {
  std::string text;
  for (int k = 0; k < entries; ++k) {
    std::string entry;
    common::FormatStringC(entry, "0x%02X", k);
    // The line break replaces the separator before entries 16, 32 and so on. With a one-character
    // separator, entry k therefore starts at offset 5 * k.
    if (k > 0) text += k % 16 == 0 ? "\n" : separator;
    text += entry;
  }
  return text;
}

}  // namespace lld::testing
