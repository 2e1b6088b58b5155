// Documents against XPath queries: values, attributes, missing nodes, empty
// and non-ASCII text, whitespace handling and integer reading.
#include "common/xml/msxml6_store_stl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace common {
namespace {

// Loads small documents, sets a context and checks what the store gives back for XPath queries,
// moves and serialisation. Loading leaves no context, so the tests call GoToRoot or SelectNode
// before they read relative to one. GetText answers from the context without moving it, while
// SelectNode moves it and keeps the matches for MoveToNextMatch. A failed query must leave the
// context where it was, so that the next query starts from a known node.
const char kResult[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- result of one call -->
<Result>
  <ErrorCode>0</ErrorCode>
  <ErrorText></ErrorText>
  <Message lang="de">  Gr&#xFC;&#xDF;e aus K&#xF6;ln  </Message>
</Result>)";

const char kSettings[] = R"(<Settings xmlns="">
  <Setting Name="Resolution" Type="int"><Value> 300 </Value><Min>75</Min><Max>600</Max></Setting>
  <Setting Name="Duplex" Type="bool"><Value>On</Value></Setting>
  <Setting Name="Paper" Type="enum">
    <Value>A4</Value>
    <Options><Option>A4</Option><Option>Letter</Option><Option>Legal</Option></Options>
  </Setting>
  <Empty/>
  <Spaced xml:space="preserve">   </Spaced>
  <Mixed>one<b>two</b>three</Mixed>
  <Literal>M&amp;M &lt;tag&gt; "q"</Literal>
  <Data><![CDATA[a < b && c]]></Data>
  <Japanese>日本語テキスト</Japanese>
</Settings>)";

// One row of the query table. An empty text and nullopt mean different things: the first is a node
// without text, the second no node at all.
struct QueryCase {
  const char* document;
  const char* context;  // XPath selected first; null: GoToRoot
  const char* query;
  std::optional<std::string> text;  // nullopt: no such node
};

// Element texts are expected without their outer whitespace: the Value written as 300 between
// blanks gives 300, and the three spaces of Spaced give an empty text although xml:space asks to
// preserve them. Whitespace inside a text stays, as in the Message row.
const QueryCase kQueries[] = {
    {kResult, nullptr, "/Result/ErrorCode", "0"},
    {kResult, nullptr, "ErrorCode", "0"},
    {kResult, nullptr, "ErrorText", ""},
    {kResult, nullptr, "Message", "Grüße aus Köln"},
    {kResult, nullptr, "Message/@lang", "de"},
    {kResult, nullptr, "Missing", std::nullopt},
    {kResult, nullptr, "/Other/ErrorCode", std::nullopt},
    {kResult, nullptr, "@nothing", std::nullopt},
    {kResult, "/Result/Message", "@lang", "de"},
    {kResult, "/Result/Message", "../ErrorCode", "0"},
    {kSettings, nullptr, "Setting[@Name='Resolution']/Value", "300"},
    {kSettings, nullptr, "Setting[@Name='Duplex']/Value", "On"},
    {kSettings, nullptr, "Setting[Value='On']/@Name", "Duplex"},
    {kSettings, nullptr, "Setting[@Name!='Resolution' and @Type='enum']/Value", "A4"},
    {kSettings, nullptr, "//Option[last()]", "Legal"},
    {kSettings, nullptr, ".//Option[2]", "Letter"},
    {kSettings, nullptr, "//Option[.='Letter']/ancestor::Setting/@Name", "Paper"},
    {kSettings, nullptr, "/.//*[@Type='bool']/Value", "On"},
    {kSettings, nullptr, "Empty", ""},
    {kSettings, nullptr, "Spaced", ""},
    {kSettings, nullptr, "Mixed", "onetwothree"},
    {kSettings, nullptr, "Literal", "M&M <tag> \"q\""},
    {kSettings, nullptr, "Data", "a < b && c"},
    {kSettings, nullptr, "Japanese", "日本語テキスト"},
    {kSettings, nullptr, "//Setting[@Name='Scanner']", std::nullopt},
    {kSettings, "//Setting[@Name='Resolution']", "Min", "75"},
    {kSettings, "//Setting[@Name='Resolution']", "/Settings/Setting[2]/Value", "On"},
};

TEST(XmlQueryTable, TextsOfQueriesBelowTheContext) {
  for (const QueryCase& c : kQueries) {
    SCOPED_TRACE(std::string(c.query) + " from " + (c.context ? c.context : "the root"));
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(c.document));
    if (c.context != nullptr) {
      ASSERT_TRUE(store.SelectNode(c.context));
    } else {
      ASSERT_TRUE(store.GoToRoot());
    }
    // A marker value, to show that a query without a match leaves the caller's string alone.
    std::string text = "untouched";
    EXPECT_EQ(store.GetText(c.query, text), c.text.has_value());
    if (c.text) {
      EXPECT_EQ(text, *c.text);
      // The length counts UTF-8 bytes and not characters: the Message text has 14 characters,
      // three of them two bytes long, which makes 17.
      EXPECT_EQ(store.GetTextLength(c.query), c.text->size());
    } else {
      EXPECT_EQ(text, "untouched");
      // A length of 0 is also right for an empty node, so only the result of GetText tells a
      // missing node from an empty one.
      EXPECT_EQ(store.GetTextLength(c.query), 0u);
    }
  }
}

TEST(XmlQueryTable, SelectionMovesTheContextAndWalksMatches) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(kSettings));
  ASSERT_TRUE(store.SelectNode("//Option"));
  std::string text;
  std::vector<std::string> seen;
  // SelectNode has already placed the context on the first match, so the body must run once before
  // the first move.
  do {
    ASSERT_TRUE(store.GetContextText(text));
    seen.push_back(text);
  } while (store.MoveToNextMatch());
  EXPECT_EQ(seen, (std::vector<std::string>{"A4", "Letter", "Legal"}));
  // Exhausted: the context stays on the last match.
  EXPECT_FALSE(store.MoveToNextMatch());
  ASSERT_TRUE(store.GetContextText(text));
  EXPECT_EQ(text, "Legal");
}

TEST(XmlQueryTable, AFailedSelectionDropsTheKeptOneButKeepsTheContext) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(kSettings));
  ASSERT_TRUE(store.SelectNode("//Option"));
  // The relative path is looked up from the first Option, where nothing matches.
  EXPECT_FALSE(store.SelectNode("Missing"));
  EXPECT_FALSE(store.MoveToNextMatch());
  std::string text;
  ASSERT_TRUE(store.GetContextText(text));
  EXPECT_EQ(text, "A4");
  // ".." moves without touching the selection.
  ASSERT_TRUE(store.SelectNode("//Option"));
  ASSERT_TRUE(store.SelectNode(".."));
  // The context now stands on Options, but the selection is still at A4, so its next match is
  // Letter.
  ASSERT_TRUE(store.MoveToNextMatch());
  ASSERT_TRUE(store.GetContextText(text));
  EXPECT_EQ(text, "Letter");
}

// One store's queries share their XPath context: each still sees only its
// own document, node and position, whatever the query before it did.
TEST(XmlQueryTable, EachQueryStartsAfreshOnTheStoresCurrentDocument) {
  MSXML6StoreSTL store;
  std::string text;
  ASSERT_TRUE(store.LoadXML(kSettings));
  ASSERT_TRUE(store.GoToRoot());
  // The outer last() picks Paper, and the inner position() and last() count its three options.
  // Neither that node nor those counts may carry over into the queries that follow.
  ASSERT_TRUE(store.GetText("Setting[last()]/Options/Option[position() = last()]", text));
  EXPECT_EQ(text, "Legal");
  EXPECT_FALSE(store.GetText("Setting[", text));          // malformed
  EXPECT_FALSE(store.GetText("count(//Option)", text));   // a number, no node
  EXPECT_FALSE(store.GetText("$undefined/Value", text));  // fails while evaluating
  // The three failures above must not have disturbed the root context, from which this relative
  // path finds Duplex.
  ASSERT_TRUE(store.GetText("Setting[2]/Value", text));
  EXPECT_EQ(text, "On");
  // A new document: nothing of the old one is reached.
  ASSERT_TRUE(store.LoadXML(kResult));
  ASSERT_TRUE(store.GoToRoot());
  EXPECT_FALSE(store.GetText("//Option", text));
  ASSERT_TRUE(store.GetText("ErrorCode", text));
  EXPECT_EQ(text, "0");
  // The asterisk matches elements only, so the last child found is Message.
  ASSERT_TRUE(store.GetText("*[last()]", text));
  // The literal is split because a hex escape takes in each hex digit that follows, and the letter
  // e would otherwise become part of the \x9F escape.
  EXPECT_EQ(text, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln");
}

// The same path asked again, of another document or from another node,
// answers for that document and node.
TEST(XmlQueryTable, TheSameQueryAnswersForEachDocumentAndContext) {
  MSXML6StoreSTL store;
  std::string text;
  for (const char* code : {"0", "7", "42"}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(store.LoadXML((std::string("<Result><ErrorCode>") + code + "</ErrorCode></Result>").c_str()));
    ASSERT_TRUE(store.GoToRoot());
    ASSERT_TRUE(store.GetText("/Result/ErrorCode", text));
    EXPECT_EQ(text, code);
    // The default -1 is none of the three codes, so a stale or missing node cannot pass for a
    // match.
    EXPECT_EQ(store.GetTextInt("ErrorCode", -1), std::stoi(code));
  }
  ASSERT_TRUE(store.LoadXML(kSettings));
  for (const char* name : {"Resolution", "Duplex", "Paper"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(store.SelectNode((std::string("/Settings/Setting[@Name='") + name + "']").c_str()));
    ASSERT_TRUE(store.GetAttribute("Name", text));
    EXPECT_EQ(text, name);
    ASSERT_TRUE(store.SelectNode("Value"));
    // Going down to Value and back up must end at the same Setting, whichever one the loop has
    // reached.
    ASSERT_TRUE(store.SelectNode(".."));
    ASSERT_TRUE(store.GetAttribute("Name", text));
    EXPECT_EQ(text, name);
  }
}

// What fails, fails again: a malformed path, and one stopped by the bound on
// a query's work (an error, not a hang); the store answers afterwards.
TEST(XmlQueryTable, FailedQueriesFailAgain) {
  MSXML6StoreSTL store;
  std::string document = "<R>";
  for (int i = 0; i < 500; ++i) document += "<N/>";
  ASSERT_TRUE(store.LoadXML((document + "</R>").c_str()));
  ASSERT_TRUE(store.GoToRoot());
  // The second round repeats the same paths, so whatever the store remembers of a failed query
  // must not turn it into a success.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_FALSE(store.SelectNode("N["));
    // This path is well formed. Evaluated plainly over 500 N elements, the nested predicates visit
    // about 500 x 500 x 500 nodes, or 125 million, so the bound on work has to stop it.
    EXPECT_FALSE(store.SelectNode("//N[count(//N[count(//N) > 0]) > 0]"));
    // An ordinary query directly after the two failures shows that the store has recovered; it
    // picks the last of the 500 elements.
    EXPECT_TRUE(store.SelectNode("/R/N[500]"));
    ASSERT_TRUE(store.GoToRoot());
  }
}

TEST(XmlQueryTable, AbsoluteSelectionWorksWithoutContextButGetTextNeedsOne) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(kResult));
  std::string text;
  // Even an absolute path is refused by GetText while there is no context.
  EXPECT_FALSE(store.GetText("/Result/ErrorCode", text));
  // The node holds 0, so a result of 7 can be only the default.
  EXPECT_EQ(store.GetTextInt("/Result/ErrorCode", 7), 7);
  ASSERT_TRUE(store.SelectNode("/Result/ErrorCode"));
  ASSERT_TRUE(store.GetContextText(text));
  EXPECT_EQ(text, "0");
}

TEST(XmlQueryTable, RelativeSelectionWithoutContextStartsAtTheDocumentElement) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(kResult));
  EXPECT_TRUE(store.SelectNode("ErrorCode"));
  // Loading again drops the context set by the previous selection, so the next path starts from
  // the document element too.
  ASSERT_TRUE(store.LoadXML(kResult));
  // The path is taken from Result itself, and Result has no child of that name.
  EXPECT_FALSE(store.SelectNode("Result/ErrorCode"));
}

struct IntCase {
  const char* text;  // null: the node is absent
  int expected;
};

TEST(XmlQueryTable, IntegersAreReadAsTheCRunTimeReadsThem) {
  // Leading blanks and one sign are accepted and reading stops at the first character that is no
  // digit, so 12abc gives 12 and 0x1F gives 0. Values out of range are clamped to the nearest int:
  // 2147483648 becomes 2147483647. The smallest int is written as a subtraction because 2147483648
  // itself does not fit an int. Only the absent node gives the default -1.
  const IntCase cases[] = {
      {"42", 42},          {"  -17", -17},     {"+8", 8},        {"12abc", 12},      {"abc", 0},
      {"", 0},             {"- 5", 0},         {"2147483647", 2147483647},          {"2147483648", 2147483647},
      {"-2147483648", -2147483647 - 1},         {"-99999999999", -2147483647 - 1}, {"0x1F", 0},
      {"007", 7},          {nullptr, -1},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(absent)");
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML("<R/>"));
    ASSERT_TRUE(store.GoToRoot());
    if (c.text != nullptr) {
      // Setting the text through the store gives the element and the attribute exactly the same
      // characters, so all the integer readers face the same input.
      ASSERT_TRUE(store.SetText("N", c.text));
      ASSERT_TRUE(store.SetAttribute("a", c.text));
    }
    EXPECT_EQ(store.GetTextInt("N", -1), c.expected);
    EXPECT_EQ(store.GetAttributeInt("a", -1), c.expected);
    if (c.text != nullptr) {
      ASSERT_TRUE(store.SelectNode("N"));
      EXPECT_EQ(store.GetContextTextInt(-1), c.expected);
    }
  }
}

TEST(XmlQueryTable, ResultCodeDefaultsOnlyWhenTheNodeIsMissing) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<Result><Other/></Result>"));
  ASSERT_TRUE(store.GoToRoot());
  EXPECT_EQ(store.GetTextInt("/Result/ErrorCode", 1), 1);
  ASSERT_TRUE(store.LoadXML("<Result><ErrorCode>none</ErrorCode></Result>"));
  ASSERT_TRUE(store.GoToRoot());
  // The node is present but its text is no number, so the result is 0 and not the default 1.
  EXPECT_EQ(store.GetTextInt("/Result/ErrorCode", 1), 0);
}

TEST(XmlQueryTable, AttributesOfTheContextElement) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(R"(<Setting Name="Paper" Size=" 12 " Note="é &amp; &lt;" xmlns:k="urn:k" k:Id="7"/>)"));
  ASSERT_TRUE(store.GoToRoot());
  std::string value;
  ASSERT_TRUE(store.GetAttribute("Name", value));
  EXPECT_EQ(value, "Paper");
  ASSERT_TRUE(store.GetAttribute("Size", value));
  EXPECT_EQ(value, " 12 ");  // attribute values are given as written
  // The stored value keeps its blanks; the integer reader skips the leading one and stops at the
  // trailing one.
  EXPECT_EQ(store.GetAttributeInt("Size", -1), 12);
  ASSERT_TRUE(store.GetAttribute("Note", value));
  EXPECT_EQ(value, "é & <");
  // The length is taken after the entities are resolved: five characters, but six bytes, since é
  // takes two.
  EXPECT_EQ(store.GetAttributeLength("Note"), std::string("é & <").size());
  ASSERT_TRUE(store.GetAttribute("k:Id", value));
  EXPECT_EQ(value, "7");
  // A namespace declaration can be read like an attribute, under its name as written.
  ASSERT_TRUE(store.GetAttribute("xmlns:k", value));
  EXPECT_EQ(value, "urn:k");
  value = "untouched";
  EXPECT_FALSE(store.GetAttribute("Missing", value));
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(store.GetAttributeLength("Missing"), 0u);
  EXPECT_EQ(store.GetAttributeInt("Missing", 99), 99);
}

TEST(XmlQueryTable, WhitespaceOnlyTextIsNotANode) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<A>\n  <B>1</B>\n  <C>2</C>\n</A>"));
  ASSERT_TRUE(store.GoToRoot());
  std::string name;
  // Were the line break and indent before B kept as a node, the first child would be a text.
  ASSERT_TRUE(store.MoveToFirstChild());
  ASSERT_TRUE(store.GetNodeName(name));
  EXPECT_EQ(name, "B");
  ASSERT_TRUE(store.MoveToNextSibling());
  ASSERT_TRUE(store.GetNodeName(name));
  EXPECT_EQ(name, "C");
  // The line break after C is not counted as a sibling either.
  EXPECT_FALSE(store.MoveToNextSibling());
}

TEST(XmlQueryTable, PreservedWhitespaceStaysAChild) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(R"(<A xml:space="preserve"> <B/></A>)"));
  ASSERT_TRUE(store.GoToRoot());
  // The same kind of blank that is dropped elsewhere is kept under xml:space, so it comes before
  // B.
  ASSERT_TRUE(store.MoveToFirstChild());
  std::string name;
  ASSERT_TRUE(store.GetNodeName(name));
  EXPECT_EQ(name, "#text");
}

TEST(XmlQueryTable, NodeNamesAsTheDomGivesThem) {
  MSXML6StoreSTL store;
  // The element's children are, in order, a text, a comment, a CDATA section and a processing
  // instruction; the selection by position further down relies on this order.
  ASSERT_TRUE(store.LoadXML(R"(<p:Doc xmlns:p="urn:p" a="1">text<!--c--><![CDATA[x]]><?pi data?></p:Doc>)"));
  struct {
    const char* xpath;
    const char* name;
  } cases[] = {{"/*", "p:Doc"},           {"/*/@a", "a"},         {"/*/text()", "#text"},
               {"/*/comment()", "#comment"}, {"/*/processing-instruction()", "pi"}, {"/", "#document"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xpath);
    ASSERT_TRUE(store.SelectNode(c.xpath));
    std::string name;
    ASSERT_TRUE(store.GetNodeName(name));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(store.GetNodeNameLength(), std::string(c.name).size());
  }
  // In XPath, text() matches CDATA sections as well as plain texts, so the section is picked by
  // its place as third child.
  ASSERT_TRUE(store.SelectNode("/*/node()[3]"));
  std::string name;
  ASSERT_TRUE(store.GetNodeName(name));
  EXPECT_EQ(name, "#cdata-section");
}

TEST(XmlQueryTable, NonNodeResultsAndBadPathsSelectNothing) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(kSettings));
  ASSERT_TRUE(store.SelectNode("//Setting[@Name='Duplex']"));
  // The first three are valid expressions that yield a number or a string and no nodes; others
  // have broken syntax, an undeclared prefix or an unknown function.
  for (const char* bad : {"count(//Setting)", "'text'", "1 + 1", "//Setting[", "///", "@", "", "ns:Foo",
                          "namespace::*", "unknown-function()"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(store.SelectNode(bad));
    std::string text;
    EXPECT_FALSE(store.GetText(bad, text));
  }
  // The context stayed where it was.
  std::string name;
  ASSERT_TRUE(store.GetAttribute("Name", name));
  EXPECT_EQ(name, "Duplex");
}

TEST(XmlQueryTable, ParentOfTheDocumentElementIsTheDocument) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(kResult));
  ASSERT_TRUE(store.GoToRoot());
  ASSERT_TRUE(store.SelectNode(".."));
  std::string name;
  ASSERT_TRUE(store.GetNodeName(name));
  EXPECT_EQ(name, "#document");
  // The document node has no parent, so this move fails and leaves the context in place.
  EXPECT_FALSE(store.SelectNode(".."));
  ASSERT_TRUE(store.GetNodeName(name));
  EXPECT_EQ(name, "#document");
}

TEST(XmlQueryTable, GoToRootSkipsCommentsBeforeTheDocumentElement) {
  MSXML6StoreSTL store;
  // The comment and the processing instruction are children of the document too, so taking its
  // first child would not find Root.
  ASSERT_TRUE(store.LoadXML("<?xml version='1.0'?><!--a--><?pi x?><Root/>"));
  ASSERT_TRUE(store.GoToRoot());
  std::string name;
  ASSERT_TRUE(store.GetNodeName(name));
  EXPECT_EQ(name, "Root");
}

TEST(XmlQueryTable, DeclaredEncodingOfTextIsIgnored) {
  MSXML6StoreSTL store;
  // The text arrives as single bytes whatever its declaration says; following the declared UTF-16
  // would misread it.
  ASSERT_TRUE(store.LoadXML("<?xml version=\"1.0\" encoding=\"UTF-16\"?><A>Ünïcödé</A>"));
  ASSERT_TRUE(store.GoToRoot());
  std::string text;
  ASSERT_TRUE(store.GetContextText(text));
  EXPECT_EQ(text, "Ünïcödé");
}

TEST(XmlQueryTable, XmlOfTheDocumentElementAndTheContext) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<?xml version='1.0'?>\n<!--c--><A x=\"1\"><B>é &amp;</B></A>"));
  std::string xml;
  ASSERT_TRUE(store.GetXML(xml));
  // Only the document element is written: the declaration and the comment before it are left out,
  // and the ampersand is escaped again.
  EXPECT_EQ(xml, "<A x=\"1\"><B>é &amp;</B></A>");
  // GetXML works without a context and sets none, so the context form still fails here.
  EXPECT_FALSE(store.GetContextXML(xml));
  ASSERT_TRUE(store.SelectNode("/A/B"));
  ASSERT_TRUE(store.GetContextXML(xml));
  EXPECT_EQ(xml, "<B>é &amp;</B>");
  ASSERT_TRUE(store.SelectNode("/A/@x"));
  ASSERT_TRUE(store.GetContextXML(xml));
  // An attribute is written as its name and quoted value, without the element around it.
  EXPECT_EQ(xml, "x=\"1\"");
}

}  // namespace
}  // namespace common
