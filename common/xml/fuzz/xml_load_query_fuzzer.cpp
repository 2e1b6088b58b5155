// Fuzzes loading a document and querying and changing it: the input is one
// line used as XPath and as a name, then the document text.
#include "common/xml/msxml6_store_stl.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  std::string line = newline == std::string::npos ? "//*" : input.substr(0, newline);
  std::string xml = newline == std::string::npos ? input : input.substr(newline + 1);
  const char* path = line.c_str();

  common::MSXML6StoreSTL store;
  if (!store.LoadXML(xml.c_str())) return 0;
  common::MSXML6StoreSTL copy;
  copy.LoadXML(xml.c_str());
  std::string out;
  store.GetXML(out);
  store.GoToRoot();
  store.GetText(path, out);
  store.GetTextInt(path, -1);
  store.GetAttribute(path, out);
  if (store.SelectNode(path)) {
    auto saved = store.SaveContext();
    do {
      store.GetNodeName(out);
      store.GetContextText(out);
      store.GetContextXML(out);
      store.GetAttributeInt("a", 0);
      store.MoveToFirstChild();
      store.MoveToNextSibling();
    } while (store.MoveToNextMatch());
    // The walk above moved the cursor; each restore brings it back to the selected node before the
    // next change.
    store.RestoreContext(saved.get());
    store.SetText(path, "v&<>");
    store.SetAttribute(path, "1");
    store.AddNode(path);
    store.AppendStore(&copy);
    store.RestoreContext(saved.get());
    store.ReplaceContextWithStore(&copy);
    store.RestoreContext(saved.get());
    store.DeleteContextNode();
    store.RestoreContext(saved.get());
    store.RemoveAttribute("a");
    store.SetContextText("x");
    store.GetContextXML(out);
    store.GetXML(out);
    store.LoadXML("<R/>");
    // The position was saved in the document that LoadXML has just replaced, so this tries a
    // restore across documents.
    store.RestoreContext(saved.get());
    store.GetContextText(out);
  }
  return 0;
}
