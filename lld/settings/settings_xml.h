// Small libxml2 helpers for the settings documents, which the settings model
// owns outright (no store cursor names their nodes), in UTF-8 terms.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml/xml_document.h"

namespace lld::sx {

// A document parsed from UTF-8 text (null when it is not well-formed XML).
common::XmlDocPtr Parse(std::string_view utf8);
// A deep copy (null when memory runs out).
common::XmlDocPtr Copy(const xmlDoc* doc);
// The document element's markup.
std::optional<std::string> Serialize(const xmlDoc* doc);

std::string Name(const xmlNode* node);
std::optional<std::string> Attr(const xmlNode* node, const char* name);
bool AttrIs(const xmlNode* node, const char* name, std::string_view value);
bool SetAttr(xmlNode* node, const char* name, std::string_view value);
void RemoveAttr(xmlNode* node, const char* name);
// The element's text as the store shows it (trimmed).
std::string Text(const xmlNode* node);
// Replaces the element's content by one text node holding exactly `text`.
bool SetText(xmlNode* node, std::string_view text);

std::vector<xmlNode*> ElementChildren(const xmlNode* node);
// The first element child of that name, or null.
xmlNode* Child(const xmlNode* node, std::string_view name);
// A new last element child of that name.
xmlNode* AddChild(xmlNode* parent, std::string_view name);
// Unlinks and frees the node with its subtree.
void Delete(xmlNode* node);

// Elements that the XPath selects from the context (the document when null),
// in document order; empty for a malformed expression.
std::vector<xmlNode*> Select(xmlDoc* doc, xmlNode* context, std::string_view xpath);
xmlNode* SelectFirst(xmlDoc* doc, xmlNode* context, std::string_view xpath);

}  // namespace lld::sx
