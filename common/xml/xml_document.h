// One libxml2 document and the nodes cut out of it. Removed nodes stay alive
// until the document itself goes, so saved positions and selections that still
// name them never dangle.
#pragma once

#include <libxml/tree.h>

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

class XmlDocument {
 public:
  explicit XmlDocument(XmlDocPtr doc) : doc_(std::move(doc)) {}
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  xmlDoc* doc() const { return doc_.get(); }
  xmlNode* doc_node() const { return reinterpret_cast<xmlNode*>(doc_.get()); }

  // Unlinks the node (with its subtree, or an attribute from its element) and
  // keeps it until the document goes.
  void Retire(xmlNode* node);
  // Retires every child of the node.
  void RetireChildren(xmlNode* node);

 private:
  // Declared first so it goes last: retired nodes still use its dictionary.
  XmlDocPtr doc_;
  std::vector<XmlNodePtr> retired_;
};

}  // namespace common
