// A cache of XML schemas and validation against it.
#include "common/xml/xml_schema_cache.h"

#include "common/xml/xml_text.h"

#include <libxml/xmlschemas.h>
#include <libxml/schemasInternals.h>

namespace common {
namespace {

struct SchemaParserFree {
  void operator()(xmlSchemaParserCtxt* ctxt) const { xmlSchemaFreeParserCtxt(ctxt); }
};
struct SchemaFree {
  void operator()(xmlSchema* schema) const { xmlSchemaFree(schema); }
};
struct ValidCtxtFree {
  void operator()(xmlSchemaValidCtxt* ctxt) const { xmlSchemaFreeValidCtxt(ctxt); }
};

// Keeps the first error for the caller; nothing reaches stderr.
void RecordFirstError(void* data, xmlError* error) {
  auto* out = static_cast<XmlError*>(data);
  if (error == nullptr || error->level < XML_ERR_ERROR || !out->reason.empty()) return;
  out->line = error->line;
  out->reason = TrimXmlSpace(error->message != nullptr ? error->message : "unknown error");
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
  error = XmlError{};
  if (!schema_doc) return false;
  std::unique_ptr<xmlSchemaParserCtxt, SchemaParserFree> parser(xmlSchemaNewDocParserCtxt(schema_doc.get()));
  if (!parser) {
    error.reason = "out of memory";
    return false;
  }
  xmlSchemaSetParserStructuredErrors(parser.get(), RecordFirstError, &error);
  auto entry = std::make_unique<Entry>();
  entry->namespace_uri = namespace_uri;
  entry->schema.reset(xmlSchemaParse(parser.get()));
  if (!entry->schema) {
    if (error.reason.empty()) error.reason = "the schema could not be compiled";
    return false;
  }
  const char* target = reinterpret_cast<const char*>(entry->schema->targetNamespace);
  if (namespace_uri != (target != nullptr ? target : "")) {
    error.reason = "the schema's target namespace is not the namespace it was added under";
    return false;
  }
  entry->doc = std::move(schema_doc);
  for (auto& existing : entries_) {
    if (existing->namespace_uri == namespace_uri) {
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
  xmlSchemaSetValidStructuredErrors(valid.get(), RecordFirstError, &error);
  int rc = xmlSchemaValidateDoc(valid.get(), doc);
  if (rc != 0 && error.reason.empty()) error.reason = "the document is not valid";
  return rc == 0;
}

}  // namespace common
