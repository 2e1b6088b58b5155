// The value half of the XML store's interface, over a chosen string type:
// texts in are `const Char*`, texts out are `String&`.
#pragma once

#include "common/xml/xml_store_root.h"

namespace common {

template <class String, class Char>
class XmlStoreTmpl : public virtual XmlStoreRoot {
 public:
  // Replaces the document by the parsed text. A DTD is refused. On failure the
  // store holds an empty, initialised document.
  virtual bool LoadXML(const Char* xml) = 0;
  // XML of the document element.
  virtual bool GetXML(String& out) = 0;
  virtual bool GetContextXML(String& out) = 0;
  // Context := the first node the XPath selects ("..": the parent). A path
  // beginning with "/" is absolute; any other is relative to the context, or to
  // the document element when there is no context.
  virtual bool SelectNode(const Char* xpath) = 0;
  virtual bool GetNodeName(String& out) = 0;
  virtual bool AddNodeNS(const Char* name, const Char* namespace_uri) = 0;
  virtual bool AddNode(const Char* name) = 0;
  virtual bool SetAttribute(const Char* name, const Char* value) = 0;
  virtual bool GetAttribute(const Char* name, String& out) = 0;
  virtual bool SetAttributeInt(const Char* name, int value) = 0;
  virtual unsigned GetAttributeLength(const Char* name) = 0;
  virtual int GetAttributeInt(const Char* name, int default_value) = 0;
  virtual bool RemoveAttribute(const Char* name) = 0;
  virtual bool SetContextText(const Char* text) = 0;
  // Text of the node at the XPath below the context; creates a child element
  // named by the XPath when there is none.
  virtual bool SetText(const Char* xpath, const Char* text) = 0;
  virtual bool SetTextInt(const Char* xpath, int value) = 0;
  virtual bool GetContextText(String& out) = 0;
  virtual bool GetText(const Char* xpath, String& out) = 0;
  virtual unsigned GetTextLength(const Char* xpath) = 0;
  virtual int GetTextInt(const Char* xpath, int default_value) = 0;
  virtual bool SaveToFile(const Char* path) = 0;
  // Replaces the document by a parsed file. A DTD is accepted, but nothing
  // external is loaded and no entity is substituted.
  virtual bool LoadFromFile(const Char* path) = 0;
  virtual bool AddSchema(const Char* namespace_uri, const Char* schema_text) = 0;
  virtual bool ClearSchemas() = 0;
  virtual bool Validate() = 0;
};

}  // namespace common
