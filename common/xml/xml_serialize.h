// XML text of nodes and documents, UTF-8 throughout (no character references
// for non-ASCII text).
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>

namespace common {

// A node with its markup, without an XML declaration; an attribute as name="value".
std::optional<std::string> SerializeXmlNode(xmlNode* node);
// A whole document with its XML declaration, as written to a file.
std::optional<std::string> SerializeXmlDocument(xmlDoc* doc);

}  // namespace common
