// Text rules of the store.
#include "common/xml/xml_text.h"

#include "platform/text/utf.h"

#include <climits>
#include <cstdio>

namespace common {

// Holds the store's rules for text: what counts as white space, how integers are read and written,
// which characters XML admits, and what name and text a libxml2 node shows. Nothing here keeps
// state; each function works from its arguments alone. DomNodeText gathers character data through
// AppendCharacterData and trims the result with TrimXmlSpace, while DomNodeName adds namespace
// prefixes through QualifiedName. Both read the tree without changing it and need a non-null node.
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsXmlSpaceOnly(std::string_view text) {
  for (char c : text) {
    if (!IsXmlSpace(c)) return false;
  }
  // Empty text ends here too, so it counts as white space only.
  return true;
}

std::string TrimXmlSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsXmlSpace(text[begin])) ++begin;
  while (end > begin && IsXmlSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

int TextToInt(std::string_view text) {
  std::size_t i = 0;
  // The C run time's white space: space and \t \n \v \f \r.
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // One past INT_MAX is let through so that "-2147483648" negates to exactly INT_MIN. For
    // "99999999999" the loop stops at 9999999999, long before long long could overflow, and the
    // clamps below do the rest.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string IntToText(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return buffer;
}

bool IsXmlText(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The loop relies on decode_utf8 to move pos past the character it read; nothing else advances
    // it.
    std::optional<char32_t> c = platform::decode_utf8(text, pos);
    if (!c) return false;
    bool allowed = *c == 0x9 || *c == 0xA || *c == 0xD || (*c >= 0x20 && *c <= 0xD7FF) ||
                   (*c >= 0xE000 && *c <= 0xFFFD) || (*c >= 0x10000 && *c <= 0x10FFFF);
    if (!allowed) return false;
  }
  return true;
}

namespace {

// Building a std::string from a null pointer is undefined, so null becomes the empty string.
std::string Chars(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

std::string QualifiedName(const xmlNs* ns, const xmlChar* name) {
  std::string out;
  if (ns != nullptr && ns->prefix != nullptr) {
    out = Chars(ns->prefix);
    out += ':';
  }
  return out + Chars(name);
}

// Character data of a subtree, in document order, without recursion.
void AppendCharacterData(const xmlNode* top, std::string& out) {
  const xmlNode* node = top->children;
  while (node != nullptr) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      out += Chars(node->content);
    } else if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    // Climbs until a node has a next sibling. In <a><b>x</b>y</a> the walk goes from x up to b and
    // on to y. Reaching top ends it, so the siblings of top are never read.
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == top) node = nullptr;
    }
    if (node != nullptr) node = node->next;
  }
}

}  // namespace

std::string DomNodeName(const xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
      return QualifiedName(node->ns, node->name);
    case XML_ATTRIBUTE_NODE:
      // An attribute is an xmlAttr, which shares only its leading fields with xmlNode. The name is
      // among them but ns is not, hence the cast.
      return QualifiedName(reinterpret_cast<const xmlAttr*>(node)->ns, node->name);
    case XML_TEXT_NODE:
      return "#text";
    case XML_CDATA_SECTION_NODE:
      return "#cdata-section";
    case XML_COMMENT_NODE:
      return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
      return "#document";
    case XML_DOCUMENT_FRAG_NODE:
      return "#document-fragment";
    default:
      return Chars(node->name);
  }
}

std::string DomNodeText(const xmlNode* node) {
  std::string out;
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      out = Chars(node->content);
      break;
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      AppendCharacterData(node, out);
      break;
    default:
      break;
  }
  // Trimming comes after all pieces are joined, so white space between two pieces survives.
  return TrimXmlSpace(out);
}

std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Without the cast, the bytes of multi-byte UTF-8 characters would be negative where char
        // is signed, and would be dropped as control characters.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
    }
  }
  return out;
}

}  // namespace common
