/*
 * Parses a reply into a libxml2 tree that the ReplyXml object owns, then finds elements by name
 * and hands out their text as copies. Parse refuses a document without a root element, so both
 * lookups use the root unchecked. A missing element gives nullopt, an empty one an empty string.
 */
#include "calibrator/reply_xml.h"

#include <libxml/parser.h>

namespace calibrator {
namespace {

// The content includes the text of nested elements and is allocated by libxml2, so it is copied
// and then freed here.
std::string TextOf(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content == nullptr ? std::string() : reinterpret_cast<const char*>(content);
  xmlFree(content);
  return text;
}

bool Named(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(node->name);
}

xmlNode* FindBelow(xmlNode* node, std::string_view name) {
  // Depth first, so in document order: with one B inside A and another B after A, the inner one
  // wins, while Child on their parent would give the second.
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (Named(child, name)) return child;
    if (xmlNode* found = FindBelow(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

std::optional<ReplyXml> ReplyXml::Parse(std::string_view reply) {
  if (reply.empty()) return std::nullopt;
  xmlDoc* doc = xmlReadMemory(reply.data(), static_cast<int>(reply.size()), "reply.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return std::nullopt;
  if (xmlDocGetRootElement(doc) == nullptr) {
    xmlFreeDoc(doc);
    return std::nullopt;
  }
  return ReplyXml(doc);
}

std::optional<std::string> ReplyXml::Child(std::string_view name) const {
  for (xmlNode* child = xmlDocGetRootElement(m_Doc.get())->children; child != nullptr; child = child->next) {
    if (Named(child, name)) return TextOf(child);
  }
  return std::nullopt;
}

std::optional<std::string> ReplyXml::Anywhere(std::string_view name) const {
  xmlNode* root = xmlDocGetRootElement(m_Doc.get());
  if (Named(root, name)) return TextOf(root);
  if (xmlNode* found = FindBelow(root, name)) return TextOf(found);
  return std::nullopt;
}

}  // namespace calibrator
