// One libxml2 document and the nodes cut out of it. A removed node may still be
// named from outside the tree (a selection, a saved position, the store's
// cursor), so it is kept while anything names it and freed once nothing does.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace common {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlNodeFree {
  void operator()(xmlNode* node) const { xmlFreeNode(node); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;
using XmlNodePtr = std::unique_ptr<xmlNode, XmlNodeFree>;

// Nodes named from outside the tree. While such a set lives, a removed node
// in it (or in a removed subtree holding one of its nodes) stays allocated.
struct XmlNodeSet {
  std::vector<xmlNode*> nodes;
};

class XmlDocument {
 public:
  explicit XmlDocument(XmlDocPtr doc) : doc_(std::move(doc)) {}
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  xmlDoc* doc() const { return doc_.get(); }
  xmlNode* doc_node() const { return reinterpret_cast<xmlNode*>(doc_.get()); }

  // Makes the set's nodes outlive their removal for as long as the set lives.
  void Pin(std::weak_ptr<const XmlNodeSet> set);

  // Unlinks the node (with its subtree, or an attribute from its element) and
  // retires it. Retired nodes that nothing names any more are freed from time
  // to time, at amortised constant cost per call; `cursor` is the store's own
  // position, which keeps a node as a pinned set does.
  void Retire(xmlNode* node, const xmlNode* cursor);
  // Retires every child of the node.
  void RetireChildren(xmlNode* node, const xmlNode* cursor);

  // Removed nodes (subtree roots) still held.
  std::size_t RetiredCount() const { return retired_.size(); }

 private:
  void FreeUnnamed(const xmlNode* cursor);
  void PrunePins();

  // Declared first so it goes last: retired nodes still use its dictionary.
  XmlDocPtr doc_;
  std::vector<XmlNodePtr> retired_;
  std::vector<std::weak_ptr<const XmlNodeSet>> pins_;
  std::size_t free_at_ = 0;
  std::size_t prune_at_ = 0;
};

}  // namespace common
