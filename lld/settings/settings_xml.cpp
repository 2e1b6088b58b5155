// libxml2 helpers of the settings model.
#include "lld/settings/settings_xml.h"

#include "common/xml/xml_parse.h"
#include "common/xml/xml_serialize.h"
#include "common/xml/xml_text.h"
#include "common/xml/xml_xpath.h"

namespace lld::sx {
namespace {

// Wraps libxml2 so that the settings code works with standard strings, vectors and optionals.
// Parse and Copy return trees the caller owns, while the node lookups return plain pointers into a
// tree, valid until that node or an ancestor is deleted or the tree is freed. The setters refuse
// text that IsXmlText rejects before they change anything.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

}  // namespace

common::XmlDocPtr Parse(std::string_view utf8) {
  common::XmlError error;
  // The error details are dropped; callers learn of a failure only through the null result.
  return common::ParseXml(utf8, common::XmlSource::Text, "", error);
}

common::XmlDocPtr Copy(const xmlDoc* doc) {
  // The 1 asks for a recursive copy; nodes found in the original do not belong to it and must be
  // looked up again.
  return common::XmlDocPtr(doc ? xmlCopyDoc(const_cast<xmlDoc*>(doc), 1) : nullptr);
}

std::optional<std::string> Serialize(const xmlDoc* doc) {
  xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr) return std::nullopt;
  // Starts at the root element, so whatever stands outside it is not in the text.
  return common::SerializeXmlNode(root);
}

std::string Name(const xmlNode* node) { return common::DomNodeName(node); }

std::optional<std::string> Attr(const xmlNode* node, const char* name) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE) return std::nullopt;
  // Keeps a missing attribute (nullopt) apart from one that is present but empty.
  xmlAttr* attr = xmlHasProp(node, X(name));
  if (attr == nullptr) return std::nullopt;
  xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  // xmlNodeGetContent allocates its result, so it is freed once copied.
  xmlFree(value);
  return text;
}

bool AttrIs(const xmlNode* node, const char* name, std::string_view value) {
  std::optional<std::string> text = Attr(node, name);
  return text && *text == value;
}

bool SetAttr(xmlNode* node, const char* name, std::string_view value) {
  if (node == nullptr || !common::IsXmlText(value)) return false;
  // A string_view need not end in a null character, which xmlSetProp relies on.
  std::string text(value);
  return xmlSetProp(node, X(name), X(text.c_str())) != nullptr;
}

void RemoveAttr(xmlNode* node, const char* name) {
  if (node != nullptr) xmlUnsetProp(node, X(name));
}

std::string Text(const xmlNode* node) { return common::DomNodeText(node); }

bool SetText(xmlNode* node, std::string_view text) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE || !common::IsXmlText(text)) return false;
  xmlNode* literal = nullptr;
  if (!text.empty()) {
    // Created before the old content is deleted, so a failed allocation leaves the element as it
    // was.
    literal = xmlNewDocTextLen(node->doc, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
    if (literal == nullptr) return false;
  }
  while (node->children != nullptr) Delete(node->children);
  if (literal != nullptr && xmlAddChild(node, literal) == nullptr) {
    // A node that was not attached belongs to no tree and has to be freed here.
    xmlFreeNode(literal);
    return false;
  }
  return true;
}

std::vector<xmlNode*> ElementChildren(const xmlNode* node) {
  std::vector<xmlNode*> out;
  if (node == nullptr) return out;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) out.push_back(child);
  }
  return out;
}

xmlNode* Child(const xmlNode* node, std::string_view name) {
  if (node == nullptr) return nullptr;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && Name(child) == name) return child;
  }
  return nullptr;
}

xmlNode* AddChild(xmlNode* parent, std::string_view name) {
  if (parent == nullptr) return nullptr;
  std::string text(name);
  return xmlNewChild(parent, nullptr, X(text.c_str()), nullptr);
}

void Delete(xmlNode* node) {
  if (node == nullptr) return;
  // xmlFreeNode does not detach the node, so without this its parent and siblings would point to
  // freed memory.
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

std::vector<xmlNode*> Select(xmlDoc* doc, xmlNode* context, std::string_view xpath) {
  std::vector<xmlNode*> out;
  if (doc == nullptr) return out;
  std::optional<std::vector<xmlNode*>> nodes =
      common::SelectXmlNodes(doc, context ? context : reinterpret_cast<xmlNode*>(doc), xpath);
  // A query that fails looks the same to the caller as one without matches.
  if (!nodes) return out;
  for (xmlNode* node : *nodes) {
    // Attributes and text nodes an expression may yield are left out, so callers can treat each
    // result as an element.
    if (node->type == XML_ELEMENT_NODE) out.push_back(node);
  }
  return out;
}

xmlNode* SelectFirst(xmlDoc* doc, xmlNode* context, std::string_view xpath) {
  std::vector<xmlNode*> nodes = Select(doc, context, xpath);
  return nodes.empty() ? nullptr : nodes.front();
}

}  // namespace lld::sx
