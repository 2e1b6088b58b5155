// The store's texts, attributes and tree changes. Every change checks its
// input first, so a refused change leaves the document as it was; nothing a
// saved position may name is ever freed, only retired.
#include "common/xml/xml_dom.h"

#include "common/xml/xml_serialize.h"
#include "common/xml/xml_text.h"
#include "common/xml/xml_xpath.h"

#include "platform/text/utf.h"

#include <libxml/tree.h>

namespace common {
namespace {

// The pointer is valid only as long as the string it came from. It takes a std::string because
// libxml2 expects a terminating NUL, which a string_view does not promise.
const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

// A qualified name: well-formed UTF-8, no NUL, a Name with at most one colon
// between two non-empty parts.
bool IsQualifiedName(std::string_view name) {
  // The NUL test is needed because xmlValidateQName stops at the first NUL and would judge only
  // the part before it.
  if (name.empty() || name.find('\0') != std::string_view::npos || !platform::is_valid_utf8(name)) return false;
  std::string copy(name);
  return xmlValidateQName(X(copy), 0) == 0;
}

struct SplitName {
  std::string prefix;
  std::string local;
};

// Cuts at the first colon: "p:item" gives "p" and "item", and "item" gives an empty prefix. It
// checks nothing, so code that builds nodes from the parts calls IsQualifiedName first.
SplitName Split(std::string_view name) {
  std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {"", std::string(name)};
  return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

bool IsReservedPrefix(const std::string& prefix) { return prefix == "xml" || prefix == "xmlns"; }

// The document node counts because DeleteContextNode leaves the context there after removing the
// document element, and a new one can then be added.
bool CanHoldElements(const xmlNode* node) {
  return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

// Matches the name as text, without comparing namespace URIs. Namespace declarations are not found
// here, since libxml2 keeps them in nsDef and not among the properties.
xmlAttr* FindAttribute(xmlNode* element, std::string_view name) {
  for (xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
    if (DomNodeName(reinterpret_cast<xmlNode*>(attr)) == name) return attr;
  }
  return nullptr;
}

// The attribute's value as written, untrimmed.
std::string AttributeValue(const xmlAttr* attr) {
  std::string value;
  for (const xmlNode* part = attr->children; part != nullptr; part = part->next) {
    if (part->type == XML_TEXT_NODE && part->content != nullptr) value += reinterpret_cast<const char*>(part->content);
  }
  return value;
}

}  // namespace

// Replaces the node's whole content, so an element loses its child elements too. Text that the
// node type cannot hold is refused before anything changes.
bool XmlDom::SetNodeText(xmlNode* node, std::string_view text) {
  if (!IsXmlText(text)) return false;
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      xmlNode* literal = nullptr;
      if (!text.empty()) {
        // A text node takes the characters as they are: "&amp;" stays five characters.
        literal = xmlNewDocTextLen(doc(), reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
        if (literal == nullptr) return false;
      }
      // The new text node already exists at this point, so a failed allocation has left the old
      // content in place. The old children are retired because the context or a pinned set may
      // name one of them.
      document_->RetireChildren(node, context_);
      if (literal != nullptr) {
        // Linking by hand is enough because RetireChildren has emptied the child list, so there
        // are no siblings to join.
        literal->parent = node;
        node->children = literal;
        node->last = literal;
      }
      return true;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      // For text, CDATA, comment and processing instruction nodes libxml2 stores the characters as
      // given, without decoding entities.
      xmlNodeSetContentLen(node, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
      return true;
    case XML_COMMENT_NODE:
      // XML forbids "--" inside a comment, and a final "-" would run into the closing mark: "a-"
      // would be written as "<!--a--->".
      if (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-')) return false;
      xmlNodeSetContentLen(node, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
      return true;
    case XML_PI_NODE:
      // The text would end the instruction early at its own "?>".
      if (text.find("?>") != std::string_view::npos) return false;
      xmlNodeSetContentLen(node, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
      return true;
    default:
      return false;
  }
}

std::optional<std::string> XmlDom::ContextText() const {
  if (context_ == nullptr) return std::nullopt;
  return DomNodeText(context_);
}

bool XmlDom::SetContextText(std::string_view text) {
  if (context_ == nullptr) return false;
  return SetNodeText(context_, text);
}

// Reads the first match relative to the context without moving the context or the selection. No
// match gives nullopt, unlike a match whose text is empty.
std::optional<std::string> XmlDom::Text(std::string_view xpath) const {
  if (context_ == nullptr) return std::nullopt;
  std::optional<std::vector<xmlNode*>> nodes = xpath_.Select(doc(), context_, xpath);
  if (!nodes || nodes->empty()) return std::nullopt;
  return DomNodeText(nodes->front());
}

// Tries three targets in order: the first match of the path, the context itself if the path is its
// name, then a new child. With the context on "a" and no element below it, "a" sets the context's
// own text and "b" adds a child "b". The context does not move.
bool XmlDom::SetText(std::string_view xpath, std::string_view text) {
  if (context_ == nullptr || !IsXmlText(text)) return false;
  std::optional<std::vector<xmlNode*>> nodes = xpath_.Select(doc(), context_, xpath);
  if (nodes && !nodes->empty()) return SetNodeText(nodes->front(), text);
  if (DomNodeName(context_) == xpath) return SetNodeText(context_, text);
  // No such node: a child element named by the path, which must then be a plain name.
  if (!CanHoldElements(context_)) return false;
  // A path such as "x/y" is no qualified name and is refused here, as is a prefixed name, because
  // no namespace is given.
  xmlNode* child = NewElement(xpath, "", context_);
  if (child == nullptr) return false;
  // Frees the child if a later step fails. The text is set before the child is linked, so a
  // failure leaves the tree untouched.
  XmlNodePtr owned(child);
  if (!SetNodeText(child, text) || !AppendChild(context_, child)) return false;
  owned.release();  // now part of the tree
  return true;
}

std::optional<std::string> XmlDom::Attribute(std::string_view name) const {
  if (context_ == nullptr || context_->type != XML_ELEMENT_NODE) return std::nullopt;
  if (xmlAttr* attr = FindAttribute(context_, name)) return AttributeValue(attr);
  // Namespace declarations are attributes to the DOM's readers.
  SplitName parts = Split(name);
  // "xmlns" asks for the declaration without a prefix, "xmlns:p" for the one whose prefix is "p".
  // Only declarations made on this element are looked at, not inherited ones.
  bool is_default = name == "xmlns";
  if (!is_default && parts.prefix != "xmlns") return std::nullopt;
  for (xmlNs* ns = context_->nsDef; ns != nullptr; ns = ns->next) {
    bool match = is_default ? ns->prefix == nullptr
                            : ns->prefix != nullptr && parts.local == reinterpret_cast<const char*>(ns->prefix);
    if (match) return ns->href != nullptr ? reinterpret_cast<const char*>(ns->href) : "";
  }
  return std::nullopt;
}

bool XmlDom::SetAttribute(std::string_view name, std::string_view value) {
  if (context_ == nullptr || context_->type != XML_ELEMENT_NODE) return false;
  if (!IsQualifiedName(name) || !IsXmlText(value)) return false;
  // An existing attribute keeps its node and has only its value replaced, so a saved position on
  // it stays in the tree.
  if (xmlAttr* existing = FindAttribute(context_, name)) {
    return SetNodeText(reinterpret_cast<xmlNode*>(existing), value);
  }
  SplitName parts = Split(name);
  if (name == "xmlns" || parts.prefix == "xmlns") return false;  // declarations are made by AddNodeNS
  std::string text(value);
  xmlAttr* added = nullptr;
  // A name without a prefix is added in no namespace, even where a default namespace is in scope,
  // because default namespaces do not apply to attributes.
  if (parts.prefix.empty()) {
    added = xmlNewProp(context_, X(parts.local), X(text));
  } else {
    // The search goes up through the ancestors. The prefix "xml" is found without a declaration,
    // so "xml:lang" can be set.
    xmlNs* ns = xmlSearchNs(doc(), context_, X(parts.prefix));
    if (ns == nullptr) return false;  // an undeclared prefix would not survive a round trip
    added = xmlNewNsProp(context_, ns, X(parts.local), X(text));
  }
  return added != nullptr;
}

bool XmlDom::RemoveAttribute(std::string_view name) {
  if (context_ == nullptr || context_->type != XML_ELEMENT_NODE) return false;
  xmlAttr* attr = FindAttribute(context_, name);
  if (attr == nullptr) return false;
  // Passed on as a node: libxml2 lets attributes share the leading fields of xmlNode, and its
  // unlink and free functions handle both.
  document_->Retire(reinterpret_cast<xmlNode*>(attr), context_);
  return true;
}

// Builds an element that is not yet linked and belongs to the caller. The parent serves only to
// find which namespaces are in scope, so the element should then be added below that same parent.
xmlNode* XmlDom::NewElement(std::string_view name, std::string_view namespace_uri, xmlNode* parent) const {
  if (!IsQualifiedName(name)) return nullptr;
  if (namespace_uri.find('\0') != std::string_view::npos || !platform::is_valid_utf8(namespace_uri)) return nullptr;
  SplitName parts = Split(name);
  if (IsReservedPrefix(parts.prefix)) return nullptr;
  if (namespace_uri.empty() && !parts.prefix.empty()) return nullptr;  // a prefix needs a namespace

  XmlNodePtr element(xmlNewDocNode(doc(), nullptr, X(parts.local), nullptr));
  if (!element) return nullptr;
  if (namespace_uri.empty()) {
    // Below an element in a default namespace, a no-namespace element must say so.
    xmlNs* inherited = parent->type == XML_ELEMENT_NODE ? xmlSearchNs(doc(), parent, nullptr) : nullptr;
    if (inherited != nullptr && inherited->href != nullptr && inherited->href[0] != '\0') {
      // Writes xmlns="" on the new element. Below <a xmlns="u"> a plain <b> would otherwise be
      // read back as belonging to "u".
      if (xmlNewNs(element.get(), reinterpret_cast<const xmlChar*>(""), nullptr) == nullptr) return nullptr;
    }
    return element.release();
  }
  std::string uri(namespace_uri);
  const xmlChar* prefix = parts.prefix.empty() ? nullptr : X(parts.prefix);
  xmlNs* ns = parent->type == XML_ELEMENT_NODE ? xmlSearchNs(doc(), parent, prefix) : nullptr;
  // A declaration in scope is reused only if the prefix stands for the same URI. If "p" means
  // "urn:a" above, "p:x" in "urn:a" needs no declaration, while "p:x" in "urn:b" gets its own.
  if (ns == nullptr || ns->href == nullptr || uri != reinterpret_cast<const char*>(ns->href)) {
    ns = xmlNewNs(element.get(), X(uri), prefix);
    if (ns == nullptr) return nullptr;
  }
  xmlSetNs(element.get(), ns);
  return element.release();
}

// On false the child is still the caller's to free; on success the tree owns it, so callers must
// release their XmlNodePtr.
bool XmlDom::AppendChild(xmlNode* parent, xmlNode* child) {
  if (!CanHoldElements(parent)) return false;
  if (parent->type == XML_DOCUMENT_NODE && child->type == XML_ELEMENT_NODE && Root() != nullptr) {
    return false;  // a document has one document element
  }
  return xmlAddChild(parent, child) == child;
}

bool XmlDom::AddElement(std::string_view name, std::string_view namespace_uri) {
  if (doc() == nullptr) return false;
  xmlNode* parent = context_ != nullptr ? context_ : document_->doc_node();
  if (!CanHoldElements(parent)) return false;
  xmlNode* element = NewElement(name, namespace_uri, parent);
  if (element == nullptr) return false;
  XmlNodePtr owned(element);
  if (!AppendChild(parent, element)) return false;
  owned.release();
  // Each call therefore nests one level deeper; adding a sibling takes a MoveToParent first.
  context_ = element;
  return true;
}

bool XmlDom::DeleteContextNode() {
  if (context_ == nullptr) return false;
  xmlNode* parent = (context_->type == XML_ATTRIBUTE_NODE || context_->type == XML_DOCUMENT_NODE)
                        ? nullptr
                        : context_->parent;
  if (parent == nullptr) return false;
  // Retired, not freed: saved positions and selections may still name it.
  xmlNode* removed = context_;
  // The context must move before Retire, which may free unnamed nodes at once: only the cursor
  // passed in and the pinned sets hold a node back. Deleting the document element leaves the
  // context on the document node.
  context_ = parent;
  document_->Retire(removed, context_);
  return true;
}

xmlNode* XmlDom::CopyOfRootOf(const XmlDom& other) const {
  xmlNode* source = other.Root();
  if (source == nullptr || doc() == nullptr) return nullptr;
  // The 1 asks for a deep copy with attributes and namespaces. The copy is made for this document,
  // so it does not depend on the other store afterwards.
  return xmlDocCopyNode(source, doc(), 1);
}

bool XmlDom::AppendCopyOf(const XmlDom& other) {
  if (context_ == nullptr || !CanHoldElements(context_)) return false;
  // The copy is complete before it is linked, so a store can be given itself as the source.
  XmlNodePtr copy(CopyOfRootOf(other));
  if (!copy || !AppendChild(context_, copy.get())) return false;
  context_ = copy.release();
  return true;
}

bool XmlDom::ReplaceContextWithCopyOf(const XmlDom& other) {
  if (context_ == nullptr || context_->type == XML_ATTRIBUTE_NODE || context_->type == XML_DOCUMENT_NODE ||
      context_->parent == nullptr) {
    return false;
  }
  if (context_->parent->type == XML_DOCUMENT_NODE && context_->type != XML_ELEMENT_NODE && Root() != nullptr) {
    return false;  // would give the document a second document element
  }
  XmlNodePtr copy(CopyOfRootOf(other));
  if (!copy) return false;
  // xmlReplaceNode puts the copy in the old node's place and hands back the old node unlinked, so
  // the unlinking in Retire finds nothing more to do.
  xmlNode* old = xmlReplaceNode(context_, copy.get());
  if (old == nullptr) return false;
  // The tree owns the copy from here on. The context moves to it before Retire, so that it no
  // longer names the old node when a freeing pass runs.
  context_ = copy.release();
  document_->Retire(old, context_);
  return true;
}

}  // namespace common
