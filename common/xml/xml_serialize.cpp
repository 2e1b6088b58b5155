// XML text of nodes and documents.
#include "common/xml/xml_serialize.h"

#include "common/xml/xml_text.h"

#include <libxml/xmlsave.h>

#include <memory>

namespace common {
namespace {

// Turns libxml2 nodes and documents into UTF-8 strings. Both public functions reject null and go
// through Save, which writes into a temporary buffer and returns a copy, or nullopt when
// allocation or saving fails.
struct BufferFree {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

std::optional<std::string> Save(xmlNode* node, int options) {
  std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
  if (!buffer) return std::nullopt;
  xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), "UTF-8", options);
  if (save == nullptr) return std::nullopt;
  long written = node->type == XML_DOCUMENT_NODE ? xmlSaveDoc(save, reinterpret_cast<xmlDoc*>(node))
                                                 : xmlSaveTree(save, node);
  // Closing flushes the output into the buffer and frees the save context, so it is tested first:
  // it must run even after a failed write.
  if (xmlSaveClose(save) < 0 || written < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace

std::optional<std::string> SerializeXmlNode(xmlNode* node) {
  if (node == nullptr) return std::nullopt;
  std::optional<std::string> text = Save(node, XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
  // libxml2 writes an attribute with a leading space and ends a document with a newline; in other
  // nodes outer whitespace may be content.
  if (text && (node->type == XML_ATTRIBUTE_NODE || node->type == XML_DOCUMENT_NODE)) {
    *text = TrimXmlSpace(*text);
  }
  return text;
}

std::optional<std::string> SerializeXmlDocument(xmlDoc* doc) {
  if (doc == nullptr) return std::nullopt;
  return Save(reinterpret_cast<xmlNode*>(doc), XML_SAVE_AS_XML);
}

}  // namespace common
