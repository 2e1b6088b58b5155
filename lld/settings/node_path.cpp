// Element paths and their lookup by walking the document.
#include "lld/settings/node_path.h"

#include "lld/settings/settings_xml.h"

namespace lld {
namespace {

// Depth first, children in order: the first hit is the first in document order.
xmlNode* FindBelow(xmlNode* node, const NodePath& path, std::size_t level) {
  // The path is used up, so node is the element that matched the last step.
  if (level == path.size()) return node;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (!StepMatches(child, path[level])) continue;
    // When the rest of the path is not found below a matching child, the search goes on with the
    // next sibling, so two siblings that fit the same step do not hide the target.
    if (xmlNode* hit = FindBelow(child, path, level + 1)) return hit;
  }
  return nullptr;
}

}  // namespace

PathStep StepOf(const xmlNode* node) {
  return PathStep{sx::Name(node), sx::Attr(node, "ID"), sx::Attr(node, "DependsOnValue")};
}

bool StepMatches(const xmlNode* node, const PathStep& step) {
  if (node->type != XML_ELEMENT_NODE || sx::Name(node) != step.name) return false;
  // The test is one-sided: a step without an ID accepts an element that has one, and the same goes
  // for DependsOnValue.
  if (step.id && !sx::AttrIs(node, "ID", *step.id)) return false;
  if (step.dependsOnValue && !sx::AttrIs(node, "DependsOnValue", *step.dependsOnValue)) return false;
  return true;
}

NodePath PathOf(const xmlNode* node) {
  NodePath path;
  // The climb ends at the document node, which is not an element. Inserting at the front turns it
  // into top-down order.
  for (; node != nullptr && node->type == XML_ELEMENT_NODE; node = node->parent) {
    path.insert(path.begin(), StepOf(node));
  }
  return path;
}

std::string PathText(const NodePath& path) {
  std::string text;
  for (const PathStep& step : path) {
    text += "/" + step.name;
    if (step.id) text += "[@ID=\"" + *step.id + "\"]";
    if (step.dependsOnValue) text += "[@DependsOnValue=\"" + *step.dependsOnValue + "\"]";
  }
  return text;
}

xmlNode* FindByPath(xmlDoc* doc, const NodePath& path) {
  if (doc == nullptr || path.empty()) return nullptr;
  // libxml2 lays out xmlDoc and xmlNode with the same leading fields, so the document node can act
  // as the parent of level 0 and its children are matched against the first step.
  return FindBelow(reinterpret_cast<xmlNode*>(doc), path, 0);
}

}  // namespace lld
