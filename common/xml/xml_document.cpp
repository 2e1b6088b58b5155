// Keeping removed nodes of a document alive until the document goes.
#include "common/xml/xml_document.h"

namespace common {

void XmlDocument::Retire(xmlNode* node) {
  retired_.reserve(retired_.size() + 1);  // never unlink what cannot be kept
  xmlUnlinkNode(node);
  retired_.emplace_back(node);
}

void XmlDocument::RetireChildren(xmlNode* node) {
  while (node->children != nullptr) Retire(node->children);
}

}  // namespace common
