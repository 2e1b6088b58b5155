// Node paths through the store's own navigation.
#include "lld/settings/store_node_path.h"

#include <string>

namespace lld {
namespace {

// Names the store's current node by climbing to the top one parent at a time, with the position
// saved first and restored before returning, so a caller can ask in mid-walk.
std::optional<std::string> AttributeText(MSXML6StoreBSTR& store, const char16_t* name) {
  platform::Bstr value;
  if (!store.GetAttribute(name, value)) return std::nullopt;
  return value.to_utf8();
}

}  // namespace

platform::Bstr GetNodePath(MSXML6StoreBSTR& store) {
  std::unique_ptr<common::XmlStoreContext> saved = store.SaveContext();
  std::string path;
  bool any = false;
  for (;;) {
    platform::Bstr name;
    if (!store.GetNodeName(name)) break;
    std::string text = name.to_utf8().value_or("");
    if (text == "#document" || text.empty()) break;
    std::string step = "/" + text;
    if (std::optional<std::string> id = AttributeText(store, u"ID")) step += "[@ID=\"" + *id + "\"]";
    if (std::optional<std::string> depends = AttributeText(store, u"DependsOnValue")) {
      step += "[@DependsOnValue=\"" + *depends + "\"]";
    }
    // The climb runs upwards, so each step goes in front: "/Range" becomes
    // "/Brightness[@DependsOnValue="Red"]/Range".
    path = step + path;
    any = true;
    if (!store.MoveToParent()) break;
  }
  if (saved) {
    store.RestoreContext(saved.get());
    store.FreeContext(std::move(saved));
  }
  // Without a single step the result is null, not an empty string.
  if (!any) return {};
  return platform::Bstr::from_utf8(path).value_or(platform::Bstr());
}

}  // namespace lld
