// Saved positions and selections outlive the nodes' removal from the tree, and
// positions of an earlier document are refused. Meant to run under ASan.
#include "common/xml/msxml6_store_stl.h"
#include "common/xml/xml_store_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace common {
namespace {

// Saves positions, changes or discards the tree under them, restores them and reads what they
// still reach. A position brings back a fixed node, but progress through its selection is shared
// with the store and is not rewound. Removed nodes therefore have to be held as long as a
// position, a selection or the store's own cursor names them, and the long edit loop gives the
// store reason to free the rest. A position from a replaced document or from a different store
// must be ignored without moving the context.
const char kModules[] = "<Settings><Module ID=\"1\"><Limits>a</Limits></Module>"
                        "<Module ID=\"2\"><Limits>b</Limits></Module><Module ID=\"3\"/></Settings>";

// The ASSERT macros return void and cannot be used in a function with a result, so a failed read
// is recorded here and the test goes on.
std::string Name(MSXML6StoreSTL& store) {
  std::string name;
  EXPECT_TRUE(store.GetNodeName(name));
  return name;
}

TEST(XmlLifetime, DeletedContextStaysValidForASavedPosition) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(kModules));
  ASSERT_TRUE(store.SelectNode("//Module"));
  std::unique_ptr<XmlStoreContext> saved = store.SaveContext();
  ASSERT_TRUE(saved);
  ASSERT_TRUE(store.DeleteContextNode());  // Module 1 leaves the tree
  // Deleting the context node moves the context to its former parent.
  EXPECT_EQ(Name(store), "Settings");
  store.RestoreContext(saved.get());
  // Back on the removed node: it still reads, and the kept selection goes on.
  EXPECT_EQ(store.GetAttributeInt("ID", 0), 1);
  std::string text;
  ASSERT_TRUE(store.GetText("Limits", text));
  EXPECT_EQ(text, "a");
  EXPECT_FALSE(store.MoveToParent());  // it has no parent any more
  ASSERT_TRUE(store.MoveToNextMatch());
  EXPECT_EQ(store.GetAttributeInt("ID", 0), 2);
  // Restoring again gives the same node; the shared selection has moved on.
  store.RestoreContext(saved.get());
  EXPECT_EQ(store.GetAttributeInt("ID", 0), 1);
  ASSERT_TRUE(store.MoveToNextMatch());
  // The earlier move had taken the shared selection to module 2, so this one reaches module 3
  // although the context had been set back to module 1.
  EXPECT_EQ(store.GetAttributeInt("ID", 0), 3);
  store.FreeContext(std::move(saved));
  std::string xml;
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xml, "<Settings><Module ID=\"2\"><Limits>b</Limits></Module><Module ID=\"3\"/></Settings>");
}

TEST(XmlLifetime, NodesRemovedDuringANestedWalkStayValid) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(kModules));
  ASSERT_TRUE(store.GoToRoot());
  auto saved = store.SaveContext();
  // Remove every Limits node while a position on the root is kept.
  while (store.SelectNode("//Limits")) ASSERT_TRUE(store.DeleteContextNode());
  // The loop body ran twice, for the Limits of modules 1 and 2, and ended when the third search
  // found nothing. Each search starts anew from the root, so deleting inside the loop skips no
  // match.
  store.RestoreContext(saved.get());
  EXPECT_EQ(Name(store), "Settings");
  std::string xml;
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xml, "<Settings><Module ID=\"1\"/><Module ID=\"2\"/><Module ID=\"3\"/></Settings>");
}

TEST(XmlLifetime, SelectionKeepsNodesReplacedOrOverwritten) {
  MSXML6StoreSTL store;
  MSXML6StoreSTL other;
  ASSERT_TRUE(other.LoadXML("<Fresh/>"));
  ASSERT_TRUE(store.LoadXML(kModules));
  ASSERT_TRUE(store.SelectNode("//Limits"));
  // The saved selection holds two Limits nodes: one is about to lose its place to a text, the
  // other to go with its whole module.
  auto on_limits = store.SaveContext();
  // The parent's text replaces the Limits child; the saved node lives on.
  ASSERT_TRUE(store.SelectNode("/Settings/Module[1]"));
  ASSERT_TRUE(store.SetContextText("plain"));
  // Module 2 is replaced as a whole.
  ASSERT_TRUE(store.SelectNode("/Settings/Module[2]"));
  ASSERT_TRUE(store.ReplaceContextWithStore(&other));
  store.RestoreContext(on_limits.get());
  std::string text;
  ASSERT_TRUE(store.GetContextText(text));
  EXPECT_EQ(text, "a");
  ASSERT_TRUE(store.MoveToNextMatch());
  ASSERT_TRUE(store.GetContextText(text));
  EXPECT_EQ(text, "b");
  // The context is now the Limits of the replaced module 2, outside the tree, so this write
  // succeeds but does not show in the document read next.
  ASSERT_TRUE(store.SetContextText("still writable"));
  ASSERT_TRUE(store.GetXML(text));
  EXPECT_EQ(text, "<Settings><Module ID=\"1\">plain</Module><Fresh/><Module ID=\"3\"/></Settings>");
}

TEST(XmlLifetime, RemovedAttributeContextStaysValid) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<R a=\"1\" b=\"2\"/>"));
  ASSERT_TRUE(store.SelectNode("/R/@a"));
  auto on_attribute = store.SaveContext();
  ASSERT_TRUE(store.GoToRoot());
  ASSERT_TRUE(store.RemoveAttribute("a"));
  ASSERT_TRUE(store.SetAttribute("b", "3"));
  store.RestoreContext(on_attribute.get());
  std::string text;
  ASSERT_TRUE(store.GetContextText(text));
  // The attribute keeps the value it had when it was removed; the later change to b does not reach
  // it.
  EXPECT_EQ(text, "1");
  ASSERT_TRUE(store.GetContextXML(text));
  EXPECT_EQ(text, "a=\"1\"");
}

// Enough edits for the store to free what nothing names any more, many times.
constexpr int kManyEdits = 20000;

// A failed ASSERT in here ends only this helper, and the calling test carries on with its own
// checks.
void EditMany(MSXML6StoreSTL& store) {
  // Module 3 has no child elements, so the text written to it replaces nothing that the tests look
  // at later.
  ASSERT_TRUE(store.SelectNode("/Settings/Module[@ID='3']"));
  for (int i = 0; i < kManyEdits; ++i) {
    // On the first call, pass 0 finds the module empty and the 19,999 passes after it each replace
    // a text node, far more than the 1024 removed nodes the tests tolerate.
    ASSERT_TRUE(store.SetContextTextInt(i));
    ASSERT_TRUE(store.SetAttributeInt("Count", i));
  }
}

TEST(XmlLifetime, RemovedNodesAreFreedOnceNothingNamesThem) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(kModules));
  EditMany(store);
  // Each edit removed a text node; only a bounded remainder is still held.
  EXPECT_LT(store.Dom().RetiredNodeCount(), 1024u);
  EXPECT_EQ(store.GetContextTextInt(-1), kManyEdits - 1);
  EXPECT_EQ(store.GetAttributeInt("Count", -1), kManyEdits - 1);
}

TEST(XmlLifetime, SavedPositionsAndSelectionsSurviveTheFreeing) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(kModules));
  // A position inside a subtree that is removed as a whole, and a selection
  // whose nodes are all removed.
  ASSERT_TRUE(store.SelectNode("/Settings/Module[@ID='1']/Limits"));
  // This node is not deleted itself; it leaves the tree along with module 1.
  auto inside_removed = store.SaveContext();
  // The predicate matches modules 1 and 2 but not module 3, which has no Limits, so the two
  // deletions below remove the entire selection.
  ASSERT_TRUE(store.SelectNode("//Module[Limits]"));
  auto on_selection = store.SaveContext();
  ASSERT_TRUE(store.DeleteContextNode());
  ASSERT_TRUE(store.SelectNode("/Settings/Module[@ID='2']"));
  ASSERT_TRUE(store.DeleteContextNode());
  EditMany(store);

  store.RestoreContext(inside_removed.get());
  std::string text;
  ASSERT_TRUE(store.GetContextText(text));
  EXPECT_EQ(text, "a");
  // A node that was deleted itself has no parent, but this one still hangs under its removed
  // module, so the whole subtree must have been held.
  ASSERT_TRUE(store.MoveToParent());
  EXPECT_EQ(store.GetAttributeInt("ID", 0), 1);
  store.RestoreContext(on_selection.get());
  EXPECT_EQ(store.GetAttributeInt("ID", 0), 1);
  ASSERT_TRUE(store.MoveToNextMatch());
  EXPECT_EQ(store.GetAttributeInt("ID", 0), 2);
  ASSERT_TRUE(store.GetText("Limits", text));
  EXPECT_EQ(text, "b");

  // Once the positions go (and the store's cursor leaves), so do the removed
  // modules.
  store.FreeContext(std::move(inside_removed));
  store.FreeContext(std::move(on_selection));
  // The helper first selects module 3, which takes the store's cursor off the removed nodes, and
  // then supplies the edits that lead to freeing.
  EditMany(store);
  EXPECT_LT(store.Dom().RetiredNodeCount(), 1024u);
  std::string xml;
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xml, "<Settings><Module ID=\"3\" Count=\"19999\">19999</Module></Settings>");
}

TEST(XmlLifetime, PositionOfAnEarlierDocumentIsRefused) {
  // The last two are loads that fail. They count as resets as well, because a failed load also
  // gives up the old document.
  enum class Reset { LoadXML, Uninitialize, Initialize, LoadFromMissingFile, FailedLoadXML };
  for (Reset reset : {Reset::LoadXML, Reset::Uninitialize, Reset::Initialize, Reset::LoadFromMissingFile,
                      Reset::FailedLoadXML}) {
    // The trace shows the position in the enum, so 3 stands for LoadFromMissingFile.
    SCOPED_TRACE(static_cast<int>(reset));
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(kModules));
    ASSERT_TRUE(store.SelectNode("//Module"));
    auto saved = store.SaveContext();
    switch (reset) {
      case Reset::LoadXML:
        ASSERT_TRUE(store.LoadXML("<Other><Module ID=\"9\"/></Other>"));
        break;
      case Reset::Uninitialize:
        store.Uninitialize();
        break;
      case Reset::Initialize:
        ASSERT_TRUE(store.Initialize());
        break;
      case Reset::LoadFromMissingFile:
        EXPECT_FALSE(store.LoadFromFile("/nonexistent/dune9x.xml"));
        break;
      case Reset::FailedLoadXML:
        EXPECT_FALSE(store.LoadXML("<broken"));
        break;
    }
    store.RestoreContext(saved.get());
    // Nothing moved: there is still no context, and no old node is touched.
    std::string text;
    EXPECT_FALSE(store.GetContextText(text));
    EXPECT_FALSE(store.MoveToNextMatch());
    // No module has the ID -1, so the value can come only from the default; 1 would mean that the
    // old document was read, 9 that the new one was entered.
    EXPECT_EQ(store.GetAttributeInt("ID", -1), -1);
    store.FreeContext(std::move(saved));
  }
}

TEST(XmlLifetime, PositionOfAnotherStoreIsRefused) {
  MSXML6StoreSTL first;
  MSXML6StoreSTL second;
  ASSERT_TRUE(first.LoadXML(kModules));
  ASSERT_TRUE(second.LoadXML("<Other/>"));
  ASSERT_TRUE(first.SelectNode("//Module"));
  ASSERT_TRUE(second.GoToRoot());
  auto saved = first.SaveContext();
  second.RestoreContext(saved.get());
  // The foreign position is ignored, and the second store keeps the context it had.
  EXPECT_EQ(Name(second), "Other");
}

TEST(XmlLifetime, SavedPositionOutlivesItsStore) {
  std::unique_ptr<XmlStoreContext> saved;
  {
    auto store = std::make_unique<MSXML6StoreSTL>();
    ASSERT_TRUE(store->LoadXML(kModules));
    ASSERT_TRUE(store->GoToRoot());
    saved = store->SaveContext();
    // Destroy does not delete the object; the unique_ptr does that at the closing brace, and from
    // then on the saved position has no store.
    store->Destroy();
  }
  MSXML6StoreSTL other;
  ASSERT_TRUE(other.LoadXML("<R/>"));
  other.RestoreContext(saved.get());
  // The position is handed to a store that did not make it, which must be able to release it.
  other.FreeContext(std::move(saved));
  std::string text;
  // This store never had a context of its own, so a successful read could come only from the
  // foreign position.
  EXPECT_FALSE(other.GetContextText(text));
}

TEST(XmlLifetime, NoContextSavesNothingAndNullIsIgnored) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML(kModules));
  // Loading sets no context, so there is nothing to save before GoToRoot or a selection.
  EXPECT_EQ(store.SaveContext(), nullptr);
  store.RestoreContext(nullptr);
  store.FreeContext(nullptr);
  ASSERT_TRUE(store.GoToRoot());
  EXPECT_EQ(Name(store), "Settings");
}

TEST(XmlLifetime, OperationsBeforeInitialisationFailQuietly) {
  MSXML6StoreSTL store;
  std::string text;
  EXPECT_FALSE(store.GoToRoot());
  EXPECT_FALSE(store.MoveToFirstChild());
  EXPECT_FALSE(store.MoveToNextSibling());
  EXPECT_FALSE(store.MoveToParent());
  EXPECT_FALSE(store.MoveToNextMatch());
  EXPECT_FALSE(store.SelectNode("/"));
  EXPECT_FALSE(store.GetXML(text));
  EXPECT_FALSE(store.GetNodeName(text));
  EXPECT_EQ(store.GetNodeNameLength(), 0u);
  EXPECT_FALSE(store.AddNode("A"));
  EXPECT_FALSE(store.SetText("A", "x"));
  EXPECT_FALSE(store.SetContextTextInt(1));
  // Integer reads have no failure result, so the caller's default is the sign that nothing was
  // read.
  EXPECT_EQ(store.GetContextTextInt(5), 5);
  EXPECT_FALSE(store.DeleteContextNode());
  EXPECT_FALSE(store.AddSchema("", "<x/>"));
  EXPECT_FALSE(store.ClearSchemas());
  EXPECT_FALSE(store.Validate());
  EXPECT_FALSE(store.SaveToFile("/tmp/never-written.xml"));
  EXPECT_EQ(store.SaveContext(), nullptr);
  store.ShowContext();
  store.Destroy();
  // Destroy must also be harmless on a store that was never initialised, and leaves it just as
  // unusable.
  EXPECT_FALSE(store.GoToRoot());
}

}  // namespace
}  // namespace common
