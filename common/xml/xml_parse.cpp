// Parsing XML text into a document with the store's rules.
#include "common/xml/xml_parse.h"

#include "common/xml/xml_text.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace common {
namespace {

struct ParseState {
  XmlSource source = XmlSource::Text;
  bool dtd_refused = false;
  int dtd_line = 0;
  bool have_error = false;
  XmlError first_error;
  internalSubsetSAXFunc default_internal_subset = nullptr;
};

struct ParserCtxtFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

ParseState* StateOf(void* ctx) {
  return static_cast<ParseState*>(static_cast<xmlParserCtxt*>(ctx)->_private);
}

// Keeps the first error for the caller; nothing reaches stderr.
void RecordError(void* ctx, xmlError* error) {
  ParseState* state = StateOf(ctx);
  if (state == nullptr || error == nullptr || error->level < XML_ERR_ERROR || state->have_error) return;
  state->have_error = true;
  state->first_error.line = error->line;
  state->first_error.reason = TrimXmlSpace(error->message != nullptr ? error->message : "unknown error");
}

// Documents handed over as text must not carry a DTD: stop at its start, before
// any declaration in it is read.
void OnInternalSubset(void* ctx, const xmlChar* name, const xmlChar* external_id, const xmlChar* system_id) {
  auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
  ParseState* state = StateOf(ctx);
  if (state->source == XmlSource::Text) {
    state->dtd_refused = true;
    state->dtd_line = ctxt->input != nullptr ? ctxt->input->line : 0;
    xmlStopParser(ctxt);
    return;
  }
  state->default_internal_subset(ctx, name, external_id, system_id);
}

// Whitespace-only text carries no data; it is dropped (outside xml:space
// "preserve") so that child moves and text reads see only what matters. Entity
// references of a file's DTD are dropped, never expanded. Returns the length
// of the longest text or attribute value.
std::size_t Tidy(xmlDoc* doc, XmlSource source) {
  std::vector<xmlNode*> doomed;
  std::size_t longest = 0;
  xmlNode* node = doc->children;
  while (node != nullptr) {
    bool descend = node->type == XML_ELEMENT_NODE && node->children != nullptr;
    if (node->type != XML_ELEMENT_NODE && node->content != nullptr) {
      longest = std::max(longest, std::strlen(reinterpret_cast<const char*>(node->content)));
    }
    if (node->type == XML_TEXT_NODE && IsXmlSpaceOnly(reinterpret_cast<const char*>(node->content)) &&
        (node->parent == nullptr || xmlNodeGetSpacePreserve(node->parent) != 1)) {
      doomed.push_back(node);
    } else if (node->type == XML_ENTITY_REF_NODE && source == XmlSource::File) {
      doomed.push_back(node);
    }
    if (node->type == XML_ELEMENT_NODE) {
      for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        std::size_t value_length = 0;
        for (xmlNode* part = attr->children; part != nullptr; part = part->next) {
          if (part->type == XML_ENTITY_REF_NODE && source == XmlSource::File) doomed.push_back(part);
          if (part->content != nullptr) value_length += std::strlen(reinterpret_cast<const char*>(part->content));
        }
        longest = std::max(longest, value_length);
      }
    }
    if (descend) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == nullptr || node->type == XML_DOCUMENT_NODE) node = nullptr;
    }
    if (node != nullptr) node = node->next;
  }
  for (xmlNode* gone : doomed) {
    xmlUnlinkNode(gone);
    xmlFreeNode(gone);
  }
  return longest;
}

}  // namespace

XmlDocPtr ParseXml(std::string_view bytes, XmlSource source, const std::string& url, XmlError& error) {
  // The parser's global tables are set up once, before two threads can race to.
  static const bool parser_ready = (xmlInitParser(), true);
  (void)parser_ready;
  error = XmlError{};
  if (bytes.size() > kMaxXmlBytes) {
    error.reason = "the document is larger than " + std::to_string(kMaxXmlBytes) + " bytes";
    return nullptr;
  }
  std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt || ctxt->sax == nullptr) {
    error.reason = "out of memory";
    error.out_of_memory = true;
    return nullptr;
  }
  ParseState state;
  state.source = source;
  ctxt->_private = &state;
  ctxt->sax->serror = RecordError;
  state.default_internal_subset = ctxt->sax->internalSubset;
  ctxt->sax->internalSubset = OnInternalSubset;

  // Never fetch from the network, never load the external subset, never
  // substitute entities: libxml2's own depth and expansion limits stay on.
  // Text is read as the UTF-8 it is, without a conversion pass (which would
  // bound it differently from a file).
  int options = XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;
  if (source == XmlSource::Text) options |= XML_PARSE_IGNORE_ENC;
  XmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()),
                                  url.empty() ? nullptr : url.c_str(), nullptr, options));
  bool well_formed = ctxt->wellFormed != 0;
  if (state.dtd_refused) {
    error.line = state.dtd_line;
    error.reason = "a DTD is not allowed in this document";
    return nullptr;
  }
  if (!doc || !well_formed || xmlDocGetRootElement(doc.get()) == nullptr) {
    if (state.have_error) {
      error = state.first_error;
    } else {
      error.reason = doc ? "the document has no document element" : "the document could not be parsed";
    }
    return nullptr;
  }
  // Whatever way libxml2 read it, one bound for every text.
  if (Tidy(doc.get(), source) > kMaxXmlTextBytes) {
    error.reason = "a text or attribute value is longer than " + std::to_string(kMaxXmlTextBytes) + " bytes";
    return nullptr;
  }
  return doc;
}

}  // namespace common
