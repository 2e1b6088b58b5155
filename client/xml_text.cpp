// XML reads and edits over libxml2, never touching the network.
#include "client/xml_text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>

namespace mainjob {

namespace {

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
// Dropping blank nodes also means that ReplaceXmlElement may return a document without its
// original indentation. The error flags keep libxml2 from printing, so callers learn of bad input
// only through a null document.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;

// The length is passed along, so the text needs no terminating zero. "UTF-8" overrides an encoding
// the document declares.
Doc Parse(std::string_view xml) {
  return Doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kParseOptions), xmlFreeDoc);
}

using Found = std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)>;

// The result points to nodes inside `doc`, so the document must outlive it. It is null when the
// expression is malformed.
Found Select(xmlDoc* doc, const char* xpath) {
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(xmlXPathNewContext(doc),
                                                                           xmlXPathFreeContext);
  if (!context) return Found(nullptr, xmlXPathFreeObject);
  return Found(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), context.get()), xmlXPathFreeObject);
}

xmlNode* First(xmlDoc* doc, const char* xpath) {
  const Found found = Select(doc, xpath);
  // The node set is null when the expression yields something else, such as the number from
  // count().
  if (!found || found->nodesetval == nullptr || found->nodesetval->nodeNr == 0) return nullptr;
  // The node stays valid after `found` is freed, because it belongs to the document.
  return found->nodesetval->nodeTab[0];
}

// Joins the text of all descendants: "xy" for <a>x<b>y</b></a>. libxml2 returns an allocated copy,
// which is freed here.
std::string Content(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

}  // namespace

std::optional<std::string> XmlText(std::string_view xml, const char* xpath) {
  Doc doc = Parse(xml);
  if (!doc) return std::nullopt;
  xmlNode* node = First(doc.get(), xpath);
  if (node == nullptr) return std::nullopt;
  return Content(node);
}

// Bad XML, a bad expression and no match all give an empty list.
std::vector<std::string> XmlTexts(std::string_view xml, const char* xpath) {
  std::vector<std::string> texts;
  Doc doc = Parse(xml);
  if (!doc) return texts;
  const Found found = Select(doc.get(), xpath);
  if (!found || found->nodesetval == nullptr) return texts;
  for (int i = 0; i < found->nodesetval->nodeNr; ++i) texts.push_back(Content(found->nodesetval->nodeTab[i]));
  return texts;
}

std::optional<std::string> ReplaceXmlElement(std::string_view xml, const std::string& xpath,
                                             std::string_view fragment) {
  Doc doc = Parse(xml);
  Doc part = Parse(fragment);
  if (!doc || !part) return std::nullopt;
  xmlNode* target = First(doc.get(), xpath.c_str());
  xmlNode* replacement = xmlDocGetRootElement(part.get());
  if (target == nullptr || replacement == nullptr) return std::nullopt;
  // A deep copy made for `doc`, since the original belongs to `part` and is freed with it.
  xmlNode* copy = xmlDocCopyNode(replacement, doc.get(), 1);
  if (copy == nullptr) return std::nullopt;
  xmlReplaceNode(target, copy);
  // Replacing only unlinks the old element, so it must be freed here, and only after it has left
  // the tree.
  xmlFreeNode(target);
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &text, &size, "UTF-8");
  if (text == nullptr) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  xmlFree(text);
  return out;
}

}  // namespace mainjob
