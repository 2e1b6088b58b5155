// A cache of XML schemas and validation against it.
#include "common/xml/xml_schema_cache.h"

#include "common/xml/xml_errors.h"
#include "common/xml/xml_text.h"

#include <libxml/xmlschemas.h>
#include <libxml/schemasInternals.h>

#include <cstring>

namespace common {
namespace {

// Compiles XSD schemas into a list keyed by target namespace and validates documents against the
// entry that matches their document element. Add first strips or refuses references to other
// schemas, then compiles, checks the target namespace and stores the result last, so a failed call
// leaves the entries as they were. Validate looks the namespace up and runs libxml2's validator.
// Both clear the caller's XmlError first and let RecordFirstXmlError fill it.
struct SchemaParserFree {
  void operator()(xmlSchemaParserCtxt* ctxt) const { xmlSchemaFreeParserCtxt(ctxt); }
};
struct SchemaFree {
  void operator()(xmlSchema* schema) const { xmlSchemaFree(schema); }
};
struct ValidCtxtFree {
  void operator()(xmlSchemaValidCtxt* ctxt) const { xmlSchemaFreeValidCtxt(ctxt); }
};

constexpr char kXsdNamespace[] = "http://www.w3.org/2001/XMLSchema";

bool IsXsdElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr && node->ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), kXsdNamespace) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// A schema is compiled from the text handed in alone: nothing is fetched from
// a file or the network. An import keeps its namespace and loses its location;
// an include, redefine or override is nothing but a location, so the schema is
// refused. False, with the error, when the schema refers outside.
bool CutOutsideReferences(xmlDoc* schema_doc, XmlError& error) {
  xmlNode* root = xmlDocGetRootElement(schema_doc);
  if (root == nullptr) return true;
  // Looking at the root's direct children is enough, because XSD allows import, include, redefine
  // and override nowhere deeper.
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    xmlAttr* location = xmlHasProp(child, reinterpret_cast<const xmlChar*>("schemaLocation"));
    if (IsXsdElement(child, "import")) {
      if (location != nullptr) xmlRemoveProp(location);
      continue;
    }
    if (IsXsdElement(child, "include") || IsXsdElement(child, "redefine") || IsXsdElement(child, "override")) {
      // xmlNodeGetContent returns an allocated copy, which may be freed only after the message has
      // been built from it.
      xmlChar* value = location != nullptr ? xmlNodeGetContent(reinterpret_cast<xmlNode*>(location)) : nullptr;
      error.line = static_cast<int>(xmlGetLineNo(child));
      error.reason = std::string("the schema refers to '") + (value != nullptr ? reinterpret_cast<char*>(value) : "") +
                     "' (" + reinterpret_cast<const char*>(child->name) +
                     "); schemas are read only from the text handed in";
      xmlFree(value);
      return false;
    }
  }
  return true;
}

}  // namespace

struct XmlSchemaCache::Entry {
  std::string namespace_uri;
  // The schema refers into its document, so the document goes after it.
  XmlDocPtr doc;
  std::unique_ptr<xmlSchema, SchemaFree> schema;
};

XmlSchemaCache::XmlSchemaCache() = default;
XmlSchemaCache::~XmlSchemaCache() = default;

bool XmlSchemaCache::Add(const std::string& namespace_uri, XmlDocPtr schema_doc, XmlError& error) {
  // A reason left from an earlier call would make the recorder ignore new errors, so it is cleared
  // before anything can report.
  error = XmlError{};
  if (!schema_doc) return false;
  if (!CutOutsideReferences(schema_doc.get(), error)) return false;
  // Set up before the parser context and so destroyed after it, which keeps the channels
  // redirected while the context is created, used and freed.
  XmlErrorsCaptured captured(error);
  std::unique_ptr<xmlSchemaParserCtxt, SchemaParserFree> parser(xmlSchemaNewDocParserCtxt(schema_doc.get()));
  if (!parser) {
    error.reason = "out of memory";
    return false;
  }
  xmlSchemaSetParserStructuredErrors(parser.get(), RecordFirstXmlError, &error);
  auto entry = std::make_unique<Entry>();
  entry->namespace_uri = namespace_uri;
  entry->schema.reset(xmlSchemaParse(parser.get()));
  if (!entry->schema) {
    if (error.reason.empty()) error.reason = "the schema could not be compiled";
    return false;
  }
  const char* target = reinterpret_cast<const char*>(entry->schema->targetNamespace);
  // targetNamespace is null for a schema that declares none, and a std::string must not be
  // compared with null. A schema for urn:a added under urn:b is refused here.
  if (namespace_uri != (target != nullptr ? target : "")) {
    error.reason = "the schema's target namespace is not the namespace it was added under";
    return false;
  }
  // Ownership moves once the checks have passed. On the earlier returns the local entry, and with
  // it the schema, is destroyed before the schema_doc parameter it refers into.
  entry->doc = std::move(schema_doc);
  for (auto& existing : entries_) {
    if (existing->namespace_uri == namespace_uri) {
      // Replacing in place frees the earlier schema and document and keeps one entry per
      // namespace, so the scan in Validate finds at most one match.
      existing = std::move(entry);
      return true;
    }
  }
  entries_.push_back(std::move(entry));
  return true;
}

bool XmlSchemaCache::Validate(xmlDoc* doc, XmlError& error) const {
  error = XmlError{};
  xmlNode* root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr) {
    error.reason = "the document has no document element";
    return false;
  }
  std::string ns = root->ns != nullptr && root->ns->href != nullptr ? reinterpret_cast<const char*>(root->ns->href) : "";
  const Entry* match = nullptr;
  for (const auto& entry : entries_) {
    if (entry->namespace_uri == ns) match = entry.get();
  }
  if (match == nullptr) {
    error.line = xmlGetLineNo(root) > 0 ? static_cast<int>(xmlGetLineNo(root)) : 0;
    error.reason = "no schema is loaded for the namespace '" + ns + "'";
    return false;
  }
  std::unique_ptr<xmlSchemaValidCtxt, ValidCtxtFree> valid(xmlSchemaNewValidCtxt(match->schema.get()));
  if (!valid) {
    error.reason = "out of memory";
    return false;
  }
  xmlSchemaSetValidStructuredErrors(valid.get(), RecordFirstXmlError, &error);
  XmlErrorsCaptured captured(error);
  // The validator returns 0 for a valid document, a positive code for an invalid one and -1 for an
  // internal failure; the last two both end as false with a reason.
  int rc = xmlSchemaValidateDoc(valid.get(), doc);
  if (rc != 0 && error.reason.empty()) error.reason = "the document is not valid";
  return rc == 0;
}

}  // namespace common
