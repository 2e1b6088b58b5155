// Changing documents: text set literally, the SetText rules, nodes,
// attributes, copies between stores, files.
#include "common/xml/msxml6_store_stl.h"
#include "common/xml/xml_parse.h"
#include "platform/testing/temp_machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace common {
namespace {

// Uses EXPECT_TRUE because the fatal ASSERT macros cannot be used in a function that returns a
// value. After a failure the caller still gets a string and its own comparison goes on.
std::string Xml(MSXML6StoreSTL& store) {
  std::string xml;
  EXPECT_TRUE(store.GetXML(xml));
  return xml;
}

// Each value is set as element text and as an attribute, written out, parsed by a second store and
// compared. Text that already looks like markup is the telling case: "&amp;" has to come back as
// those five characters and not as a single ampersand.
TEST(XmlStoreEdit, TextIsSetLiterally) {
  const char* values[] = {"M&M", "&amp;", "<tag>", "\"quoted\" 'single'", "a]]>b", "Köln 日本", "", "&#65;"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    MSXML6StoreSTL store;
    // B starts with text and a child element so that SetContextText has to replace both; a
    // leftover would show up in the text read back.
    ASSERT_TRUE(store.LoadXML("<A><B>old<C/></B></A>"));
    ASSERT_TRUE(store.SelectNode("/A/B"));
    ASSERT_TRUE(store.SetContextText(value));
    ASSERT_TRUE(store.SetAttribute("v", value));
    std::string xml = Xml(store);
    // Through text and back again: the characters are what was set.
    MSXML6StoreSTL reread;
    ASSERT_TRUE(reread.LoadXML(xml.c_str())) << xml;
    ASSERT_TRUE(reread.GoToRoot());
    std::string text;
    ASSERT_TRUE(reread.GetText("B", text));
    EXPECT_EQ(text, value);
    ASSERT_TRUE(reread.SelectNode("B"));
    ASSERT_TRUE(reread.GetAttribute("v", text));
    EXPECT_EQ(text, value);
  }
}

// The rows give the order in which SetText looks for its target: a child of that name first, then
// the context itself if it bears the name, and otherwise a new child. The second row settles the
// order of the first two, since there both the context and its child are called Count.
TEST(XmlStoreEdit, SetTextFollowsTheChildRule) {
  struct Case {
    const char* document;
    const char* context;
    const char* expected;
  } cases[] = {
      // The context itself is named Count and has no child Count.
      {"<R><Count>1</Count></R>", "/R/Count", "<R><Count>5</Count></R>"},
      // A child Count exists: the child gets the text.
      {"<R><Count><Count>1</Count></Count></R>", "/R/Count", "<R><Count><Count>5</Count></Count></R>"},
      // Neither: a new child element Count.
      {"<R><Other/></R>", "/R/Other", "<R><Other><Count>5</Count></Other></R>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(c.document));
    ASSERT_TRUE(store.SelectNode(c.context));
    ASSERT_TRUE(store.SetTextInt("Count", 5));
    EXPECT_EQ(Xml(store), c.expected);
    // The context did not move.
    std::string name;
    ASSERT_TRUE(store.GetNodeName(name));
    // Takes the last step of the path, so "/R/Count" gives "Count", the name the context must
    // still have after the edit.
    EXPECT_EQ(name, std::string(c.context).substr(std::string(c.context).rfind('/') + 1));
  }
}

TEST(XmlStoreEdit, SetTextReplacesElementChildrenAndTextOfAttributes) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(R"(<R a="1"><V>x<i>y</i>z</V></R>)"));
  ASSERT_TRUE(store.GoToRoot());
  // V holds text, an element and more text; all of it gives way to the single new text.
  ASSERT_TRUE(store.SetText("V", "new"));
  // A name beginning with @ reaches an attribute through the same call, without moving the
  // context.
  ASSERT_TRUE(store.SetText("@a", "2"));
  EXPECT_EQ(Xml(store), R"(<R a="2"><V>new</V></R>)");
  ASSERT_TRUE(store.SetText("V", ""));
  EXPECT_EQ(Xml(store), R"(<R a="2"><V/></R>)");
}

// Initialize gives a document without an element, so there is no root to go to and nothing to
// write. Every AddNode makes the new node the context, which is why Setting lands inside Settings
// and the attributes and text that follow belong to Setting.
TEST(XmlStoreEdit, AddNodeBuildsADocumentFromNothing) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.Initialize());
  EXPECT_FALSE(store.GoToRoot());
  std::string xml;
  EXPECT_FALSE(store.GetXML(xml));
  ASSERT_TRUE(store.AddNode("Settings"));
  ASSERT_TRUE(store.AddNode("Setting"));
  ASSERT_TRUE(store.SetAttribute("Name", "Duplex"));
  ASSERT_TRUE(store.SetAttributeInt("Index", -3));
  ASSERT_TRUE(store.SetContextTextInt(42));
  EXPECT_EQ(Xml(store), R"(<Settings><Setting Name="Duplex" Index="-3">42</Setting></Settings>)");
  EXPECT_EQ(store.GetContextTextInt(0), 42);
  EXPECT_EQ(store.GetContextTextLength(), 2u);
  // A second document element is refused.
  ASSERT_TRUE(store.SelectNode(".."));
  // The first step up went from Setting to Settings; this one reaches the document node, where
  // AddNode would have to create a second document element.
  ASSERT_TRUE(store.SelectNode(".."));
  EXPECT_FALSE(store.AddNode("Another"));
}

// A declaration is written only where the namespace in scope differs. Inner reuses the default
// namespace of Doc, p:Part brings its own prefix, and Plain is in no namespace, so it has to
// cancel the default with an empty xmlns.
TEST(XmlStoreEdit, AddNodeNSDeclaresItsNamespace) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.Initialize());
  ASSERT_TRUE(store.AddNodeNS("Doc", "urn:one"));
  ASSERT_TRUE(store.AddNodeNS("p:Part", "urn:two"));
  // Adding moved the context into the new element, so the test steps back up to make the next one
  // a sibling.
  ASSERT_TRUE(store.SelectNode(".."));
  ASSERT_TRUE(store.AddNodeNS("Inner", "urn:one"));
  ASSERT_TRUE(store.SelectNode(".."));
  ASSERT_TRUE(store.AddNode("Plain"));
  EXPECT_EQ(Xml(store),
            R"(<Doc xmlns="urn:one"><p:Part xmlns:p="urn:two"/><Inner/><Plain xmlns=""/></Doc>)");
  std::string name;
  // The path uses wildcards and a position, so it finds Part without needing a prefix bound for
  // the query. GetNodeName then returns the name with its prefix.
  ASSERT_TRUE(store.SelectNode("/*/*[1]"));
  ASSERT_TRUE(store.GetNodeName(name));
  EXPECT_EQ(name, "p:Part");
}

// An existing attribute is changed in place and a new one goes to the end. A prefix must already
// be declared in scope, as k is on R; the undeclared u is refused, and so is an attempt to write a
// namespace declaration as an attribute.
TEST(XmlStoreEdit, AttributesSetChangedAndRemoved) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(R"(<R xmlns:k="urn:k" a="1" b="2"/>)"));
  ASSERT_TRUE(store.GoToRoot());
  ASSERT_TRUE(store.SetAttribute("a", "one"));
  ASSERT_TRUE(store.SetAttribute("k:c", "3"));
  ASSERT_TRUE(store.RemoveAttribute("b"));
  // Removing what is no longer there reports false, so the result tells whether anything was
  // removed.
  EXPECT_FALSE(store.RemoveAttribute("b"));
  EXPECT_FALSE(store.SetAttribute("u:d", "undeclared prefix"));
  EXPECT_FALSE(store.SetAttribute("xmlns:z", "urn:z"));
  EXPECT_EQ(Xml(store), R"(<R xmlns:k="urn:k" a="one" k:c="3"/>)");
  // Only an element has attributes.
  ASSERT_TRUE(store.SelectNode("@a"));
  // The context is now the attribute a itself, so setting, removing and reading attributes must
  // all fail, even for the name that was just selected.
  EXPECT_FALSE(store.SetAttribute("x", "1"));
  EXPECT_FALSE(store.RemoveAttribute("a"));
  std::string value;
  EXPECT_FALSE(store.GetAttribute("a", value));
}

// The parent takes over as context because the deleted node can no longer serve as one. The
// document node has no parent and cannot be deleted.
TEST(XmlStoreEdit, DeleteContextNodeMovesToTheParent) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<R><A/><B/></R>"));
  ASSERT_TRUE(store.SelectNode("/R/A"));
  ASSERT_TRUE(store.DeleteContextNode());
  std::string name;
  ASSERT_TRUE(store.GetNodeName(name));
  EXPECT_EQ(name, "R");
  EXPECT_EQ(Xml(store), "<R><B/></R>");
  ASSERT_TRUE(store.SelectNode("/"));
  EXPECT_FALSE(store.DeleteContextNode());
  ASSERT_TRUE(store.SelectNode("/R/@x") == false);
}

// Only the document element is copied, so the comment before Block stays behind. The context moves
// to the copy, which is why the later SetText for Data finds the child inside the appended Block.
TEST(XmlStoreEdit, AppendStoreCopiesTheOtherDocumentElement) {
  MSXML6StoreSTL target;
  MSXML6StoreSTL source;
  ASSERT_TRUE(target.LoadXML("<Result><ErrorCode>0</ErrorCode></Result>"));
  ASSERT_TRUE(source.LoadXML("<!--lead--><Block n=\"1\"><Data>é</Data></Block>"));
  ASSERT_TRUE(target.GoToRoot());
  ASSERT_TRUE(target.AppendStore(&source));
  std::string name;
  ASSERT_TRUE(target.GetNodeName(name));
  EXPECT_EQ(name, "Block");
  EXPECT_EQ(Xml(target), "<Result><ErrorCode>0</ErrorCode><Block n=\"1\"><Data>é</Data></Block></Result>");
  // The copy is the target's own: changing it leaves the source as it was.
  ASSERT_TRUE(target.SetText("Data", "changed"));
  EXPECT_EQ(Xml(source), "<Block n=\"1\"><Data>é</Data></Block>");
  // A store appended to itself gets a copy of what it had.
  ASSERT_TRUE(source.GoToRoot());
  // The copy has to be complete before it is linked in. Otherwise the element being copied would
  // already contain the copy, and the expected single level of nesting could not come out.
  ASSERT_TRUE(source.AppendStore(&source));
  EXPECT_EQ(Xml(source), "<Block n=\"1\"><Data>é</Data><Block n=\"1\"><Data>é</Data></Block></Block>");
}

// The copy takes the exact place of the old node, ahead of Keep, and becomes the context. The
// source is not used up: the same store serves again to replace the document element.
TEST(XmlStoreEdit, ReplaceContextWithStore) {
  MSXML6StoreSTL target;
  MSXML6StoreSTL source;
  ASSERT_TRUE(target.LoadXML("<R><Old>1</Old><Keep/></R>"));
  ASSERT_TRUE(source.LoadXML("<New a=\"b\"/>"));
  ASSERT_TRUE(target.SelectNode("/R/Old"));
  ASSERT_TRUE(target.ReplaceContextWithStore(&source));
  EXPECT_EQ(Xml(target), "<R><New a=\"b\"/><Keep/></R>");
  std::string name;
  ASSERT_TRUE(target.GetNodeName(name));
  EXPECT_EQ(name, "New");
  // The document element itself can be replaced.
  ASSERT_TRUE(target.GoToRoot());
  ASSERT_TRUE(target.ReplaceContextWithStore(&source));
  EXPECT_EQ(Xml(target), "<New a=\"b\"/>");
}

// A source without a document element and a null source are both refused, and the target is
// compared afterwards to show that it was not altered. In particular, a failed replacement must
// not have removed the context first.
TEST(XmlStoreEdit, CopiesNeedAStoreWithADocumentElement) {
  MSXML6StoreSTL target;
  MSXML6StoreSTL empty;
  ASSERT_TRUE(target.LoadXML("<R/>"));
  ASSERT_TRUE(empty.Initialize());
  ASSERT_TRUE(target.GoToRoot());
  EXPECT_FALSE(target.AppendStore(&empty));
  EXPECT_FALSE(target.AppendStore(nullptr));
  EXPECT_FALSE(target.ReplaceContextWithStore(&empty));
  EXPECT_EQ(Xml(target), "<R/>");
  MSXML6StoreSTL no_context;
  ASSERT_TRUE(no_context.LoadXML("<R/>"));
  // Loading alone sets no context, so there is no place to append to even though the source is
  // good.
  EXPECT_FALSE(no_context.AppendStore(&target));
}

// Files at Windows paths in a machine root of the test's own.
class XmlStoreFiles : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    // This is the host folder behind the Windows path that Path builds. Tests write and inspect
    // files through dir_ while the store gets the Windows form, so the two must name the same
    // folder.
    dir_ = root().drive_c() / "ProgramData" / "Xml";
    std::filesystem::create_directories(dir_);
  }
  // The Windows path of a file in the test's folder.
  static std::string Path(const char* name) { return std::string("C:\\ProgramData\\Xml\\") + name; }
  void Write(const char* name, const std::string& bytes) const {
    // Binary mode keeps the bytes as given, which matters for text that is not UTF-8. The
    // temporary stream is closed at the end of the statement, so the file is complete when a store
    // opens it.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  std::filesystem::path dir_;
};

TEST_F(XmlStoreFiles, SaveAndLoadRoundTrip) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<Settings><Name>Köln &amp; 日本</Name></Settings>"));
  ASSERT_TRUE(store.SaveToFile(Path("out.xml").c_str()));
  MSXML6StoreSTL reread;
  ASSERT_TRUE(reread.LoadFromFile(Path("out.xml").c_str()));
  ASSERT_TRUE(reread.GoToRoot());
  std::string text;
  ASSERT_TRUE(reread.GetText("Name", text));
  EXPECT_EQ(text, "Köln & 日本");
  // Saving again replaces the file whole, leaving nothing beside it.
  ASSERT_TRUE(reread.SetText("Name", "short"));
  ASSERT_TRUE(reread.SaveToFile(Path("out.xml").c_str()));
  // The distance between the two iterators is the number of entries in the folder. A count of 1
  // means that the second save left no working file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

// Folder names are matched without regard to case, so "programdata" and "XML" lead to the existing
// folders and no second set appears. Loading "X.XML" finds x.xml in the same way, and forward
// slashes work as well as backslashes.
TEST_F(XmlStoreFiles, WindowsPathsLandInTheMachineRootWhateverTheCase) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<R>1</R>"));
  ASSERT_TRUE(store.SaveToFile("C:\\programdata\\XML\\x.xml"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "x.xml"));
  MSXML6StoreSTL reread;
  ASSERT_TRUE(reread.LoadFromFile("c:/ProgramData/xml/X.XML"));
  ASSERT_TRUE(reread.GoToRoot());
  EXPECT_EQ(reread.GetContextTextInt(0), 1);
  // Nothing lands beside the program, and paths that are not in the root fail.
  for (const char* outside : {"x.xml", "/tmp/x.xml", "D:\\x.xml", "\\\\server\\share\\x.xml",
                              "C:\\..\\..\\x.xml", "C:\\ProgramData\\Xml\\a:b.xml"}) {
    SCOPED_TRACE(outside);
    EXPECT_FALSE(store.SaveToFile(outside));
    EXPECT_FALSE(reread.LoadFromFile(outside));
  }
  // The relative name would have landed in the working directory, so that is where its absence is
  // checked.
  EXPECT_FALSE(std::filesystem::exists("x.xml"));
}

// A new file is readable and writable for its owner and readable for the group. After that, the
// mode found on the existing file must survive a save that replaces its contents.
TEST_F(XmlStoreFiles, SavingKeepsAnExistingFilesMode) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<R/>"));
  ASSERT_TRUE(store.SaveToFile(Path("new.xml").c_str()));
  EXPECT_EQ(std::filesystem::status(dir_ / "new.xml").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  // One mode is narrower than that of a new file and the other wider, so neither a fixed default
  // nor a mere narrowing would pass both.
  for (const auto mode : {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                              std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                              std::filesystem::perms::others_read}) {
    std::filesystem::permissions(dir_ / "new.xml", mode);
    ASSERT_TRUE(store.SaveToFile(Path("new.xml").c_str()));
    EXPECT_EQ(std::filesystem::status(dir_ / "new.xml").permissions(), mode);
  }
}

TEST_F(XmlStoreFiles, SaveFailsWithoutDocumentOrFolder) {
  MSXML6StoreSTL store;
  // No document has been loaded or initialised at this point, so the path is fine and only the
  // missing content makes the save fail.
  EXPECT_FALSE(store.SaveToFile(Path("none.xml").c_str()));
  ASSERT_TRUE(store.LoadXML("<R/>"));
  // Saving does not create folders; the missing one makes it fail.
  EXPECT_FALSE(store.SaveToFile(Path("missing/out.xml").c_str()));
  EXPECT_FALSE(store.SaveToFile(""));
}

TEST_F(XmlStoreFiles, FileKeepsItsDeclaredEncoding) {
  // The byte F6 is ö in ISO-8859-1 and not valid UTF-8 before "ln", so the text comes out right
  // only if the declaration in the file is followed. The escape ends by itself, since l is not a
  // hexadecimal digit.
  Write("latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A>K\xF6ln</A>");
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadFromFile(Path("latin1.xml").c_str()));
  ASSERT_TRUE(store.GoToRoot());
  std::string text;
  ASSERT_TRUE(store.GetContextText(text));
  EXPECT_EQ(text, "Köln");
}

// Both kinds of entity reference contribute nothing. "one &inner; two" keeps its two spaces with
// nothing between them, the attribute x&inner;y becomes "xy", and C, which holds only the external
// reference, is empty.
TEST_F(XmlStoreFiles, FileMayCarryADtdButNothingIsLoadedOrSubstituted) {
  Write("secret.txt", "SECRET");
  Write("dtd.xml", "<?xml version=\"1.0\"?>\n"
                   "<!DOCTYPE A [\n"
                   "  <!ENTITY inner \"expanded\">\n"
                   "  <!ENTITY outside SYSTEM \"secret.txt\">\n"
                   "]>\n"
                   "<A k=\"x&inner;y\"><B>one &inner; two</B><C>&outside;</C></A>");
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadFromFile(Path("dtd.xml").c_str()));
  ASSERT_TRUE(store.GoToRoot());
  std::string text;
  ASSERT_TRUE(store.GetText("B", text));
  EXPECT_EQ(text, "one  two");
  ASSERT_TRUE(store.GetText("C", text));
  EXPECT_EQ(text, "");
  ASSERT_TRUE(store.GetAttribute("k", text));
  EXPECT_EQ(text, "xy");
  std::string xml;
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xml.find("SECRET"), std::string::npos);
  // The word also stands in the entity's declaration, so its absence shows that GetXML does not
  // write the DTD out either.
  EXPECT_EQ(xml.find("expanded"), std::string::npos);
}

TEST_F(XmlStoreFiles, ExternalSubsetAndParameterEntitiesAreNotLoaded) {
  // The external file would leave two traces if it were read: the text of the entity and a default
  // value for the attribute d on A. The documents reach it in different ways, one as external
  // subset and one through a parameter entity.
  Write("secret.dtd", "<!ENTITY leak \"SECRET\"><!ATTLIST A d CDATA \"SECRET\">");
  const char* documents[] = {
      "<!DOCTYPE A SYSTEM \"secret.dtd\"><A>&leak;</A>",
      "<!DOCTYPE A [<!ENTITY % ext SYSTEM \"secret.dtd\"> %ext;]><A>&leak;</A>",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    Write("external.xml", document);
    MSXML6StoreSTL store;
    if (!store.LoadFromFile(Path("external.xml").c_str())) continue;  // refusing is as good
    std::string xml;
    ASSERT_TRUE(store.GetXML(xml));
    EXPECT_EQ(xml.find("SECRET"), std::string::npos) << xml;
    ASSERT_TRUE(store.GoToRoot());
    // Here xml only receives the output. The document never sets d, so finding it would mean that
    // the ATTLIST had been applied.
    EXPECT_FALSE(store.GetAttribute("d", xml));
  }
}

TEST_F(XmlStoreFiles, EntityExpansionBombInAFileIsHarmless) {
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE L [\n<!ENTITY a \"aaaaaaaaaa\">\n";
  char previous = 'a';
  // Each entity refers ten times to the one before it. Starting from ten characters in a, b stands
  // for 100, and after ten such steps k stands for 10^11, although the file itself stays tiny.
  for (char name = 'b'; name <= 'k'; ++name) {
    bomb += std::string("<!ENTITY ") + name + " \"";
    for (int i = 0; i < 10; ++i) bomb += std::string("&") + previous + ";";
    bomb += "\">\n";
    previous = name;
  }
  bomb += "]>\n<L>&k;</L>";
  Write("bomb.xml", bomb);
  MSXML6StoreSTL store;
  // The parser's own expansion limit refuses it; an empty document remains.
  EXPECT_FALSE(store.LoadFromFile(Path("bomb.xml").c_str()));
  EXPECT_FALSE(store.GoToRoot());
}

TEST_F(XmlStoreFiles, TextAndFileHaveOneLimit) {
  // Up to the stated bound a text run or attribute value loads both ways;
  // past it, both ways refuse it alike.
  struct Case {
    const char* name;
    std::string document;
    bool loads;
  };
  // The two strings differ by a single byte, which pins the limit exactly: kMaxXmlTextBytes is
  // still accepted and one more is not.
  const std::string at_limit(kMaxXmlTextBytes, 'x');
  const std::string over_limit(kMaxXmlTextBytes + 1, 'x');
  const Case cases[] = {
      {"text at the limit", "<R><T>" + at_limit + "</T></R>", true},
      {"attribute at the limit", "<R a=\"" + at_limit + "\"/>", true},
      {"text over the limit", "<R><T>" + over_limit + "</T></R>", false},
      {"attribute over the limit", "<R a=\"" + over_limit + "\"/>", false},
      {"declared encoding, text over the limit",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R><T>" + over_limit + "</T></R>", false},
  };
  for (const Case& c : cases) {
    // The trace shows the short name, since the document itself would flood the output.
    SCOPED_TRACE(c.name);
    Write("big.xml", c.document);
    MSXML6StoreSTL text;
    MSXML6StoreSTL file;
    // The same bytes go through LoadXML and LoadFromFile, so a limit that held for only one of
    // them would fail one of these two checks.
    EXPECT_EQ(text.LoadXML(c.document.c_str()), c.loads);
    EXPECT_EQ(file.LoadFromFile(Path("big.xml").c_str()), c.loads);
    if (!c.loads) continue;
    for (MSXML6StoreSTL* store : {&text, &file}) {
      ASSERT_TRUE(store->GoToRoot());
      // Each document that loads has either the attribute or the T element, and the one it lacks
      // counts as 0. The sum therefore equals the limit in both cases without having to tell them
      // apart.
      EXPECT_EQ(store->GetAttributeLength("a") + store->GetTextLength("T"), kMaxXmlTextBytes);
    }
  }
}

// Tries a missing file, a folder, a file that is not well formed and an empty path.
TEST_F(XmlStoreFiles, UnreadableFilesAreRefused) {
  std::filesystem::create_directory(dir_ / "folder");
  Write("broken.xml", "<A><B></A>");
  for (std::string path : {Path("missing.xml"), Path("folder"), Path("broken.xml"), std::string()}) {
    SCOPED_TRACE(path);
    MSXML6StoreSTL store;
    // The store starts with a document so that the failed load can be seen to discard it: Old must
    // not remain reachable, yet the store must still accept a new document element.
    ASSERT_TRUE(store.LoadXML("<Old/>"));
    EXPECT_FALSE(store.LoadFromFile(path.c_str()));
    EXPECT_FALSE(store.GoToRoot());  // an empty, initialised document remains
    EXPECT_TRUE(store.AddNode("New"));
  }
}

}  // namespace
}  // namespace common
