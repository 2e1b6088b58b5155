// Bad input at the store's door: each is a clear failure that changes nothing
// (or, for a failed load, leaves an empty initialised document).
#include "common/xml/msxml6_store_stl.h"
#include "common/xml/tests/recording_log_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

using testing::RecordingLogSink;

// Feeds the store malformed documents, names, texts, paths and null pointers, and checks the state
// left behind as well as the refusal. A refused edit or query must leave document and context as
// they were, which is shown by reading them back; a failed load instead discards the previous
// document. The loops over documents, names and texts build a fresh store per input, while the
// path loop reuses one, so a path that moved the context would show at once.
TEST(XmlBadInput, FailedLoadLeavesAnEmptyInitialisedDocumentAndLogs) {
  const char* documents[] = {
      "<A><B></A>",
      "<A>",
      "",
      "   ",
      "just text",
      "<A/><B/>",
      "<A attr=noquotes/>",
      "<A>&undefined;</A>",
      "<A>\x01</A>",
      "<A>\xC3\x28</A>",  // malformed UTF-8
      "<!DOCTYPE A><A/>",
      "<!DOCTYPE A [<!ENTITY e \"boom\">]><A>&e;</A>",
      "<!DOCTYPE A SYSTEM \"file:///etc/passwd\"><A/>",
      "<?xml version=\"1.0\"?><!DOCTYPE L [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><L>&b;</L>",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    // Declared before the store, so it is destroyed after it and outlives the store's pointer to
    // it.
    RecordingLogSink sink;
    sink.SetFlag("MSXML6StoreSTL", 1);
    MSXML6StoreSTL store;
    store.SetLogObject2(&sink);
    // A document, a schema and a context are set up first, so the checks after the failed load
    // show that each was discarded.
    ASSERT_TRUE(store.LoadXML("<Old><Kept/></Old>"));
    ASSERT_TRUE(store.AddSchema("", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/>"));
    ASSERT_TRUE(store.SelectNode("/Old/Kept"));
    EXPECT_FALSE(store.LoadXML(document));
    // Empty and initialised: no document element, no context, no schemas,
    // yet a new document can be built at once.
    std::string text;
    EXPECT_FALSE(store.GetXML(text));
    EXPECT_FALSE(store.GetContextText(text));
    EXPECT_FALSE(store.ClearSchemas());
    EXPECT_TRUE(store.AddNode("New"));
    // The reads and ClearSchemas above fail too, yet with this flag word only the parse error may
    // be logged.
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].level, XmlLogLevel::Error);
    EXPECT_EQ(sink.lines[0].feature, "MSXML6StoreSTL");
    // rfind with position 0 can match only at the start, so this tests a prefix; the rest varies
    // by document.
    EXPECT_EQ(sink.lines[0].message.rfind("Parse error in line ", 0), 0u) << sink.lines[0].message;
  }
}

TEST(XmlBadInput, DtdInTextIsRefusedBeforeItIsRead) {
  RecordingLogSink sink;
  sink.SetFlag("MSXML6StoreSTL", 1);
  MSXML6StoreSTL store;
  store.SetLogObject2(&sink);
  EXPECT_FALSE(store.LoadXML("<?xml version=\"1.0\"?>\n<!DOCTYPE A [<!ENTITY e \"x\">]>\n<A>&e;</A>"));
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].message, "Parse error in line 2: a DTD is not allowed in this document\n");
}

TEST(XmlBadInput, ExcessiveNestingIsRefused) {
  std::string deep;
  // The tags balance, so depth is the only reason to refuse this text.
  for (int i = 0; i < 400; ++i) deep += "<a>";
  for (int i = 0; i < 400; ++i) deep += "</a>";
  MSXML6StoreSTL store;
  EXPECT_FALSE(store.LoadXML(deep.c_str()));
}

TEST(XmlBadInput, InvalidNamesChangeNothing) {
  const char* names[] = {"", "1abc", "a b", "A/B", "<x>", "a:b", ":a", "a:", "a:b:c", "xmlns:x", "xml:x",
                         "-x", "\xC3\x28", "Count[1]"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML("<R a=\"1\"><C/></R>"));
    ASSERT_TRUE(store.GoToRoot());
    EXPECT_FALSE(store.AddNode(name));
    // These three consist of one prefix and one local part, so they are well formed as qualified
    // names; here only the calls that pass no namespace for the element must refuse them.
    if (std::string(name) != "a:b" && std::string(name) != "xml:x" && std::string(name) != "xmlns:x") {
      EXPECT_FALSE(store.AddNodeNS(name, "urn:x"));
      EXPECT_FALSE(store.SetAttribute(name, "v"));
    }
    EXPECT_FALSE(store.SetText(name, "v"));
    std::string xml;
    ASSERT_TRUE(store.GetXML(xml));
    EXPECT_EQ(xml, "<R a=\"1\"><C/></R>");
    ASSERT_TRUE(store.GetNodeName(xml));
    EXPECT_EQ(xml, "R");
  }
}

TEST(XmlBadInput, TextsXmlCannotHoldAreRefused) {
  const char* texts[] = {"\x01", "bell\x07", "\xC3\x28", "\xED\xA0\x80", "\xEF\xBF\xBE"};
  for (const char* text : texts) {
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML("<R a=\"1\"><C>old</C></R>"));
    ASSERT_TRUE(store.GoToRoot());
    EXPECT_FALSE(store.SetText("C", text));
    // C exists and New does not, so both overwriting and creating are tried, as with attributes a
    // and b below. A refused text must not leave an empty New behind.
    EXPECT_FALSE(store.SetText("New", text));
    EXPECT_FALSE(store.SetAttribute("a", text));
    EXPECT_FALSE(store.SetAttribute("b", text));
    ASSERT_TRUE(store.SelectNode("C"));
    EXPECT_FALSE(store.SetContextText(text));
    std::string xml;
    ASSERT_TRUE(store.GetXML(xml));
    EXPECT_EQ(xml, "<R a=\"1\"><C>old</C></R>");
  }
}

TEST(XmlBadInput, XPathErrorsLeaveContextAndDocument) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<R><C>1</C></R>"));
  ASSERT_TRUE(store.SelectNode("/R/C"));
  const char* paths[] = {"//[", "C[@", "))", "/R/C[position(]", "\xC3\x28", "$undefined", "count(/R)"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(store.SelectNode(path));
    EXPECT_FALSE(store.SetText(path, "x"));
    EXPECT_EQ(store.GetTextInt(path, -5), -5);
    // Reading 1 and not the default 0 shows that the context still stands on C.
    EXPECT_EQ(store.GetContextTextInt(0), 1);
  }
  std::string xml;
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xml, "<R><C>1</C></R>");
}

TEST(XmlBadInput, NullArgumentsAreEmptyTexts) {
  MSXML6StoreSTL store;
  EXPECT_FALSE(store.LoadXML(nullptr));
  ASSERT_TRUE(store.LoadXML("<R/>"));
  ASSERT_TRUE(store.GoToRoot());
  EXPECT_FALSE(store.SelectNode(nullptr));
  EXPECT_FALSE(store.AddNode(nullptr));
  // An attribute or element may be empty, so null is stored here, whereas an empty path or name is
  // refused.
  ASSERT_TRUE(store.SetAttribute("a", nullptr));
  ASSERT_TRUE(store.SetContextText(nullptr));
  std::string xml;
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xml, "<R a=\"\"/>");
}

}  // namespace
}  // namespace common
