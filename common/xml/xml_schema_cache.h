// A cache of XML schemas, one per target namespace, that documents are
// validated against.
#pragma once

#include "common/xml/xml_document.h"
#include "common/xml/xml_parse.h"

#include <memory>
#include <string>
#include <vector>


namespace common {

class XmlSchemaCache {
 public:
  XmlSchemaCache();
  ~XmlSchemaCache();
  XmlSchemaCache(const XmlSchemaCache&) = delete;
  XmlSchemaCache& operator=(const XmlSchemaCache&) = delete;

  // Compiles the schema document and keeps it under the namespace, replacing
  // an earlier one. Refused when the schema does not compile or its target
  // namespace is not the one given.
  bool Add(const std::string& namespace_uri, XmlDocPtr schema_doc, XmlError& error);
  // Validates the whole document against the schema of its document
  // element's namespace.
  bool Validate(xmlDoc* doc, XmlError& error) const;

 private:
  struct Entry;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace common
