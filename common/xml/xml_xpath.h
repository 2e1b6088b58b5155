// XPath 1.0 selection of nodes relative to a context node.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string_view>
#include <vector>

namespace common {

// The nodes the expression selects, in document order; nullopt when the
// expression is malformed, fails or yields something other than nodes.
// Namespace nodes are left out: they are not part of the tree.
std::optional<std::vector<xmlNode*>> SelectXmlNodes(xmlDoc* doc, xmlNode* context, std::string_view xpath);

}  // namespace common
