// The store's document, cursor and selection on libxml2, in UTF-8 terms. The
// store classes put their string types and logging around it.
#pragma once

#include "common/xml/xml_document.h"
#include "common/xml/xml_parse.h"
#include "common/xml/xml_schema_cache.h"
#include "common/xml/xml_store_context.h"
#include "common/xml/xml_xpath.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace common {

class XmlDom {
 public:
  XmlDom();
  ~XmlDom();
  XmlDom(const XmlDom&) = delete;
  XmlDom& operator=(const XmlDom&) = delete;

  // A fresh empty document without context, selection or schemas.
  bool Initialize();
  void Uninitialize();
  bool HasDocument() const { return document_ != nullptr; }
  // Removed subtrees the document still holds because something may name them.
  std::size_t RetiredNodeCount() const { return document_ ? document_->RetiredCount() : 0; }

  // Replaces the document by the parsed bytes; on failure the document is left
  // as it was (callers start from a fresh one).
  bool Parse(std::string_view bytes, XmlSource source, const std::string& url, XmlError& error);
  // The file at a Windows path, in the machine root.
  bool ParseFile(const std::string& windows_path, XmlError& error);
  // Writes the document to a Windows path in the machine root; an existing
  // file is replaced only when all was written, and keeps its mode.
  bool SaveFile(const std::string& windows_path) const;

  bool Select(std::string_view xpath);
  bool GoToRoot();
  bool MoveToParent();
  bool MoveToFirstChild();
  bool MoveToNextSibling();
  bool MoveToNextMatch();
  // The current node's name; goes to the root first when there is no current node.
  std::optional<std::string> CurrentName();

  std::unique_ptr<XmlStoreContext> SaveContext() const;
  // False (and nothing changes) for a position of another or an earlier document.
  bool RestoreContext(const XmlStoreContext& saved);

  std::optional<std::string> ContextText() const;
  bool SetContextText(std::string_view text);
  std::optional<std::string> Text(std::string_view xpath) const;
  bool SetText(std::string_view xpath, std::string_view text);

  std::optional<std::string> Attribute(std::string_view name) const;
  bool SetAttribute(std::string_view name, std::string_view value);
  bool RemoveAttribute(std::string_view name);

  // A new element below the context (or as the document element without one);
  // it becomes the context. No namespace when namespace_uri is empty.
  bool AddElement(std::string_view name, std::string_view namespace_uri);
  bool DeleteContextNode();
  bool AppendCopyOf(const XmlDom& other);
  bool ReplaceContextWithCopyOf(const XmlDom& other);

  std::optional<std::string> DocumentElementXml() const;
  std::optional<std::string> ContextXml() const;

  // How AddSchema ended: which step failed, for the store's messages.
  enum class SchemaAdd { kAdded, kNoDocument, kNoCache, kNoSchemaDocument, kRefused };
  SchemaAdd AddSchema(const std::string& namespace_uri, std::string_view schema_text, XmlError& error);
  bool ClearSchemas();
  bool Validate(XmlError& error) const;

 private:
  xmlDoc* doc() const { return document_ ? document_->doc() : nullptr; }
  xmlNode* Root() const;
  bool SetNodeText(xmlNode* node, std::string_view text);
  bool AppendChild(xmlNode* parent, xmlNode* child);
  xmlNode* NewElement(std::string_view name, std::string_view namespace_uri, xmlNode* parent) const;
  xmlNode* CopyOfRootOf(const XmlDom& other) const;

  std::shared_ptr<XmlDocument> document_;
  // The context and current node of the DOM are always one node here.
  xmlNode* context_ = nullptr;
  std::shared_ptr<XmlSelection> selection_;
  std::unique_ptr<XmlSchemaCache> schemas_;
  // Queries of const reads too; the store is one thread's at a time.
  mutable XPathEvaluator xpath_;
};

}  // namespace common
