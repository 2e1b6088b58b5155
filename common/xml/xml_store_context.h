// A saved position of an XML store: its context node and its last selection,
// tied to the document they belong to.
#pragma once

#include "common/xml/xml_document.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace common {

// The nodes of one XPath selection and how far MoveToNextMatch has gone. A
// saved position shares it with the store, as the DOM's node lists are shared.
struct XmlSelection : XmlNodeSet {
  std::size_t next = 0;
};

class XmlStoreContext {
 public:
  XmlStoreContext(std::weak_ptr<XmlDocument> document, std::shared_ptr<XmlNodeSet> node,
                  std::shared_ptr<XmlSelection> selection)
      : document_(std::move(document)), node_(std::move(node)), selection_(std::move(selection)) {}

 private:
  friend class XmlDom;
  // Weak: a saved position must not keep a reloaded store's old document; its
  // nodes are looked at only while this document is still the store's own.
  std::weak_ptr<XmlDocument> document_;
  // The context node, pinned in the document so it outlives its removal.
  std::shared_ptr<XmlNodeSet> node_;
  std::shared_ptr<XmlSelection> selection_;
};

}  // namespace common
