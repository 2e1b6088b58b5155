// Reduction of the supported document to the current settings.
#include "lld/settings/current_settings.h"

#include "lld/settings/settings_xml.h"

namespace lld {
namespace {

// Reduces a copy of the supported document to its current choices and returns the text.
// DeriveCurrentSettings copies the document, prunes it from the root with RemoveNonCurrentItems,
// deletes the Limits elements and serializes what is left. RemoveNonCurrentItems recurses depth
// first, and IsKept decides about each choice of a List or Enum.
bool IsKept(const xmlNode* choice) {
  return sx::AttrIs(choice, "IsCurrent", "true") || sx::AttrIs(choice, "Usage", "Setup") ||
         sx::AttrIs(choice, "IsSet", "true");
}

}  // namespace

bool RemoveNonCurrentItems(xmlNode* element) {
  std::vector<xmlNode*> children = sx::ElementChildren(element);
  // An element without element children, such as one that holds only text, reports false, so the
  // caller keeps it. Only an element emptied by this call reports true.
  if (children.empty()) return false;
  for (xmlNode* child : children) {
    std::string name = sx::Name(child);
    if (name == "List" || name == "Enum") {
      for (xmlNode* choice : sx::ElementChildren(child)) {
        if (IsKept(choice)) {
          // The result is ignored: a kept choice stays even when everything below it went.
          RemoveNonCurrentItems(choice);
        } else {
          sx::Delete(choice);
        }
      }
      if (sx::ElementChildren(child).empty()) sx::Delete(child);
    } else if (RemoveNonCurrentItems(child)) {
      sx::Delete(child);
    }
  }
  return sx::ElementChildren(element).empty();
}

std::optional<std::string> DeriveCurrentSettings(const xmlDoc* supported) {
  common::XmlDocPtr copy = sx::Copy(supported);
  if (!copy) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(copy.get());
  if (root == nullptr) return std::nullopt;
  RemoveNonCurrentItems(root);
  // One at a time: a Limits may hold another.
  while (xmlNode* limits = sx::SelectFirst(copy.get(), nullptr, "//Limits")) sx::Delete(limits);
  return sx::Serialize(copy.get());
}

}  // namespace lld
