// The stored scanner description: its encoding and the rules its content
// must keep for the settings model, the conversion and the HAL.
#include <gtest/gtest.h>

#include "lld/settings/decimal_value.h"
#include "lld/settings/node_path.h"
#include "lld/settings/settings_xml.h"
#include "lld/settings/store_node_path.h"
#include "lld/settings/tests/settings_fixture.h"
#include "lld/settings/tone_tables.h"
#include "platform/text/utf.h"

namespace lld::testing {
namespace {

// Guards the content of the stored scanner description, which other code relies on without
// checking it again in these tests. The fixture parses the text into a document for each test, and
// the tests then query it by XPath for selections, ranges, enums, tone tables and node paths. The
// closing test loads the same text into the XML store and expects GetNodePath to give the path
// that the document side gives.
class ScannerDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = DescriptionText();
    doc_ = sx::Parse(text_);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the document
    // without a null check.
    ASSERT_TRUE(doc_);
  }
  std::vector<xmlNode*> All(const std::string& xpath) { return sx::Select(doc_.get(), nullptr, xpath); }

  std::string text_;
  common::XmlDocPtr doc_;
};

TEST_F(ScannerDescription, IsUtf16WithByteOrderMarkAndNoDeclaration) {
  ResourceModule resources = AdapterResources();
  ASSERT_EQ(resources.size(), 2u);  // the description and the result template
  EXPECT_EQ(resources[0].id, 110);
  ASSERT_GE(resources[0].bytes.size(), 4u);
  // FF FE is the little-endian byte order mark. The '<' followed by a zero byte confirms that
  // order and shows that markup starts right after the mark.
  EXPECT_EQ(resources[0].bytes[0], 0xFF);
  EXPECT_EQ(resources[0].bytes[1], 0xFE);
  EXPECT_EQ(resources[0].bytes[2], '<');
  EXPECT_EQ(resources[0].bytes[3], 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // with an XML declaration in front it would fail.
  EXPECT_EQ(text_.rfind("<Scanner Name=\"Kestrelon Duneskipper 9X\">", 0), 0u);
}

TEST_F(ScannerDescription, SelectsOneSourceOneImageSourceAndOneStreamEach) {
  auto ids = [&](const std::string& xpath) {
    std::vector<std::string> out;
    // A node without an ID shows up as "?" and isn't skipped, so it still upsets the comparison.
    for (xmlNode* node : All(xpath)) out.push_back(sx::Attr(node, "ID").value_or("?"));
    return out;
  };
  EXPECT_EQ(ids("//Item[@Name='DocumentSource'][@IsSet='true']"), std::vector<std::string>{"Feeder"});
  EXPECT_EQ(ids("//Item[@Name='ImageSource'][@IsSet='true']"), std::vector<std::string>{"Front1"});
  EXPECT_EQ(ids("//Item[@ID='Front1']//Item[@Name='Stream'][@IsSet='true']"), std::vector<std::string>{"Mono1"});
  EXPECT_EQ(ids("//Item[@ID='Back1']//Item[@Name='Stream'][@IsSet='true']"), std::vector<std::string>{"Mono2"});
  // Matches come in document order, so this also fixes the order of the streams within each side.
  EXPECT_EQ(ids("//Item[@Name='Stream']"),
            (std::vector<std::string>{"Color1", "Gray1", "Mono1", "Color2", "Gray2", "Mono2"}));
}

TEST_F(ScannerDescription, EveryRangeHasItsGridAndItsDefaultAsValue) {
  std::vector<xmlNode*> values = All("//Range/Value");
  // The counts differ as soon as a single Range lacks its Value or has two.
  EXPECT_EQ(values.size(), All("//Range").size());
  // An XPath that matches nothing would let the loop below pass without checking anything.
  ASSERT_GT(values.size(), 50u);
  for (xmlNode* value : values) {
    std::string path = PathText(PathOf(value));
    SCOPED_TRACE(path);
    std::optional<MicroValue> minimum, maximum, step, defaults;
    // Pairs each attribute with the variable that receives it, so all four get the same two
    // checks: present, and a plain decimal.
    for (auto [name, out] : {std::pair{"Minimum", &minimum}, {"Maximum", &maximum}, {"Step", &step}, {"Default", &defaults}}) {
      std::optional<std::string> attr = sx::Attr(value, name);
      ASSERT_TRUE(attr) << name;
      *out = ParseDecimalMicros(*attr);
      ASSERT_TRUE(*out) << name;
    }
    // Compares text, not numbers: "1" and "1.0" would count as different.
    EXPECT_EQ(sx::Text(value), *sx::Attr(value, "Default"));
    EXPECT_GT(step->micros, 0);
    EXPECT_LE(minimum->micros, defaults->micros);
    EXPECT_LE(defaults->micros, maximum->micros);
    // The default must lie on the grid counted from the minimum: with minimum 0.5, step 0.1 and
    // default 4.0, 3500000 % 100000 is 0.
    EXPECT_EQ((defaults->micros - minimum->micros) % step->micros, 0);
  }
}

TEST_F(ScannerDescription, EveryEnumHasOneCurrentAndOneDefault) {
  for (xmlNode* choices : All("//Enum")) {
    std::string path = PathText(PathOf(choices));
    SCOPED_TRACE(path);
    EXPECT_EQ(sx::Select(doc_.get(), choices, "Value[@IsCurrent='true']").size(), 1u);
    EXPECT_EQ(sx::Select(doc_.get(), choices, "Value[@IsDefault='true']").size(), 1u);
    // Equal counts mean that an Enum has no element children other than Value.
    EXPECT_EQ(sx::Select(doc_.get(), choices, "*").size(), sx::Select(doc_.get(), choices, "Value").size());
  }
  // The black-and-white Invert lists "Off" twice, the first current.
  for (const char* stream : {"Mono1", "Mono2"}) {
    std::vector<xmlNode*> invert = All(std::string("//Item[@ID='") + stream + "']//Invert/Enum/Value");
    ASSERT_EQ(invert.size(), 2u);
    EXPECT_EQ(sx::Text(invert[0]), "Off");
    EXPECT_EQ(sx::Text(invert[1]), "Off");
    EXPECT_TRUE(sx::AttrIs(invert[0], "IsCurrent", "true"));
    // The second entry lacks the attribute altogether; a value of "false" would fail here.
    EXPECT_FALSE(sx::Attr(invert[1], "IsCurrent"));
  }
}

TEST_F(ScannerDescription, ToneTablesAndMatricesFoldToTheirExactLengthAndParse) {
  std::vector<xmlNode*> tables = All("//Gamma/EightBit/*");
  // Two sides, each with three colour channels, one gray table and one line art table: ten in all.
  EXPECT_EQ(tables.size(), 2u * (3 + 1 + 1));
  for (xmlNode* table : tables) {
    SCOPED_TRACE(PathText(PathOf(table)));
    std::string text = sx::Text(table);
    std::string folded;
    // Turns line breaks into spaces and shrinks runs of spaces to one, so "1\r\n  2" counts as "1
    // 2". The stored line layout then has no effect on the length.
    for (char c : text) {
      if (c == '\n' || c == '\r') c = ' ';
      if (!(c == ' ' && !folded.empty() && folded.back() == ' ')) folded.push_back(c);
    }
    EXPECT_EQ(folded.size(), kMinGammaTextLength);
    GammaTable parsed{};
    ASSERT_TRUE(ParseGammaText(text, parsed, false));
    // The stored tables are neutral: each entry maps to its own index.
    for (int k = 0; k < 256; ++k) EXPECT_EQ(parsed[k], k);
  }
  for (xmlNode* matrix : All("//Matrix/TwelveBitMatrix")) {
    // Unlike the tone tables, a matrix must have its exact length as stored, with only the ends
    // trimmed.
    EXPECT_EQ(sx::Text(matrix).size(), kMinMatrixTextLength);
    ColorMatrix parsed{};
    EXPECT_TRUE(ParseMatrixText(sx::Text(matrix), parsed));
  }
}

TEST_F(ScannerDescription, PathsTellTheChannelsApart) {
  const std::string red =
      "/Scanner/DocumentSources/List/Item[@ID=\"Feeder\"]/ImageSources/List/Item[@ID=\"Front1\"]/Streams/List/"
      "Item[@ID=\"Color1\"]/ImageQuality/Brightness[@DependsOnValue=\"Red\"]/Range";
  std::vector<xmlNode*> hits = All(red);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(PathText(PathOf(hits[0])), red);
  NodePath path = PathOf(hits[0]);
  // The way back must reach the very same node, which the pointer comparison shows.
  EXPECT_EQ(FindByPath(doc_.get(), path), hits[0]);
  // The last step is Range, so the one before it is Brightness. Changing only its DependsOnValue
  // has to lead to another node, or the channels would share one path.
  path[path.size() - 2].dependsOnValue = "Main";
  xmlNode* main = FindByPath(doc_.get(), path);
  ASSERT_NE(main, nullptr);
  EXPECT_NE(main, hits[0]);
  EXPECT_EQ(PathText(PathOf(xmlDocGetRootElement(doc_.get()))), "/Scanner");
}

TEST_F(ScannerDescription, AnswersTheQueriesOfItsReaders) {
  for (const char* xpath : {"/.//HardwareSettings/CanUpdateFirmware", "/.//HardwareSettings/FirmwareVersion",
                            "/Scanner/DocumentSources/List/Item[@ID=\"Feeder\"]/Sensors/List/Item[@ID=\"PaperPresent\"]",
                            "/.//HardwareSettings/OffTimeout/Range/Value", "//Item[@Name='Button'][@ID='Button0']",
                            "/Scanner/DocumentSources/List/Item[@ID=\"Feeder\"]/Limits/LongLength"}) {
    // One match exactly: zero would leave a reader without its value, and two would make the
    // answer depend on order.
    EXPECT_EQ(All(xpath).size(), 1u) << xpath;
  }
  EXPECT_EQ(sx::Attr(All("//Item[@ID='PaperPresent']")[0], "Usage"), "Poll");
}

}  // namespace
}  // namespace lld::testing

namespace lld::testing {
namespace {

TEST(StoreNodePath, MatchesTheDocumentPathAndKeepsThePosition) {
  MSXML6StoreBSTR store;
  std::optional<platform::Bstr> text = platform::Bstr::from_utf8(DescriptionText());
  ASSERT_TRUE(store.LoadXML(text->get()));
  const std::string red =
      "/Scanner/DocumentSources/List/Item[@ID=\"Feeder\"]/ImageSources/List/Item[@ID=\"Front1\"]/Streams/List/"
      "Item[@ID=\"Color1\"]/ImageQuality/Brightness[@DependsOnValue=\"Red\"]/Range";
  std::optional<std::u16string> query = platform::utf8_to_utf16(red);
  ASSERT_TRUE(store.SelectNode(query->c_str()));
  // The expected text is the query itself, so the store's path can be used to select the same node
  // again.
  EXPECT_EQ(GetNodePath(store).to_utf8(), red);
  platform::Bstr name;
  // GetNodePath has climbed to the top by now; the name "Range" shows that the store is back at
  // the selected node.
  ASSERT_TRUE(store.GetNodeName(name));
  EXPECT_EQ(name.to_utf8(), "Range");
  ASSERT_TRUE(store.GoToRoot());
  // The root has a Name attribute, but only ID and DependsOnValue enter a path.
  EXPECT_EQ(GetNodePath(store).to_utf8(), "/Scanner");
}

}  // namespace
}  // namespace lld::testing
