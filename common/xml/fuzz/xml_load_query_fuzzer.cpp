// Fuzzes loading a document and querying it: the input is an XPath line
// followed by the document text.
#include "common/xml/msxml6_store_stl.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  std::string xpath = newline == std::string::npos ? "//*" : input.substr(0, newline);
  std::string xml = newline == std::string::npos ? input : input.substr(newline + 1);

  common::MSXML6StoreSTL store;
  if (!store.LoadXML(xml.c_str())) return 0;
  std::string out;
  store.GetXML(out);
  store.GoToRoot();
  store.GetText(xpath.c_str(), out);
  store.GetTextInt(xpath.c_str(), -1);
  if (store.SelectNode(xpath.c_str())) {
    auto saved = store.SaveContext();
    do {
      store.GetNodeName(out);
      store.GetContextText(out);
      store.GetContextXML(out);
      store.GetAttribute("a", out);
      store.MoveToFirstChild();
    } while (store.MoveToNextMatch());
    store.RestoreContext(saved.get());
    store.SetText(xpath.c_str(), "v&<>");
    store.SetAttribute("a", "1");
    store.DeleteContextNode();
    store.RestoreContext(saved.get());
    store.GetContextXML(out);
    store.GetXML(out);
  }
  return 0;
}
