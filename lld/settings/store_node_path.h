// The path of an XML store's current node, for readers that walk the
// settings documents with the store.
#pragma once

#include "lld/util/msxml6_store_bstr.h"
#include "platform/text/bstr.h"

namespace lld {

// "/Name[@ID="..."][@DependsOnValue="..."]" per level from the document
// element down to the store's current node ("/Scanner" for the root). The
// store's position is kept. Null when the store has no current node.
platform::Bstr GetNodePath(MSXML6StoreBSTR& store);

}  // namespace lld
