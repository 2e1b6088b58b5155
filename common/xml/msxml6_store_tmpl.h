// The XML store's value operations over a string type chosen by a string
// policy; the document and cursor live in the store base.
#pragma once

#include "common/xml/msxml6_root.h"
#include "common/xml/xml_store_tmpl.h"
#include "common/xml/xml_text.h"

#include "platform/text/utf.h"

#include <memory>
#include <string>

namespace common {

// The DOM's own text currency (UTF-8). It stands where the platform's BSTR
// holder stands in the string policy: policies convert to and from it.
using XmlNativeText = std::string;

// Implements the operations that take or return strings, for whatever string and character type
// the derived class picks. Arguments pass through CharsToBSTR into UTF-8, the document is reached
// through Dom(), and results come back through Out and StringFromBSTR. A conversion that fails
// ends the call with false, no value or the caller's default. Loading resets the store first; most
// other calls work at the cursor or at a path.
template <class String, class Char>
class MSXML6StoreTmpl : public XmlStoreTmpl<String, Char>, public virtual MSXML6Root {
  DUNE9X_STORE_LOGGING_BLOCK("MSXML6StoreTmpl")

  bool LoadXML(const Char* xml) override {
    XmlNativeText text;
    // The old document goes before the new text is looked at, so a failed load does not bring it
    // back.
    this->Uninitialize();
    if (!this->Initialize()) return false;
    if (!CharsToBSTR(text, xml)) return false;
    XmlError error;
    if (Dom().Parse(text, XmlSource::Text, "", error)) return true;
    LogParseError(error);
    return false;
  }

  bool GetXML(String& out) override { return Out(Dom().DocumentElementXml(), out); }
  bool GetContextXML(String& out) override { return Out(Dom().ContextXml(), out); }

  bool SelectNode(const Char* xpath) override {
    XmlNativeText path;
    if (!CharsToBSTR(path, xpath)) return false;
    return Dom().Select(path);
  }

  bool GetNodeName(String& out) override { return Out(Dom().CurrentName(), out); }

  bool AddNodeNS(const Char* name, const Char* namespace_uri) override {
    XmlNativeText n, ns;
    // Both arguments are converted before the document is touched, so a bad one changes nothing.
    if (!CharsToBSTR(n, name) || !CharsToBSTR(ns, namespace_uri)) return false;
    return Dom().AddElement(n, ns);
  }

  bool AddNode(const Char* name) override {
    XmlNativeText n;
    if (!CharsToBSTR(n, name)) return false;
    return Dom().AddElement(n, "");
  }

  bool SetAttribute(const Char* name, const Char* value) override {
    XmlNativeText n, v;
    if (!CharsToBSTR(n, name) || !CharsToBSTR(v, value)) return false;
    return Dom().SetAttribute(n, v);
  }

  bool GetAttribute(const Char* name, String& out) override { return Out(AttributeOf(name), out); }

  bool SetAttributeInt(const Char* name, int value) override {
    std::unique_ptr<Char[]> buffer;
    IntToString(buffer, value);
    // SetAttribute copies the digits into native text, so the buffer can be released straight
    // after; 15 is stored as the text "15".
    bool ok = SetAttribute(name, buffer.get());
    FreeIntString(buffer);
    return ok;
  }

  unsigned GetAttributeLength(const Char* name) override {
    std::optional<XmlNativeText> value = AttributeOf(name);
    // Zero stands for a missing attribute as well as an empty one; GetAttribute tells them apart
    // by its result.
    return value ? LengthInChars(*value) : 0;
  }

  int GetAttributeInt(const Char* name, int default_value) override {
    std::optional<XmlNativeText> value = AttributeOf(name);
    // The default covers a missing attribute or a name that cannot be converted, not a value that
    // is no number.
    return value ? TextToInt(*value) : default_value;
  }

  bool RemoveAttribute(const Char* name) override {
    XmlNativeText n;
    if (!CharsToBSTR(n, name)) return false;
    return Dom().RemoveAttribute(n);
  }

  bool SetContextText(const Char* text) override {
    XmlNativeText t;
    if (!CharsToBSTR(t, text)) return false;
    return Dom().SetContextText(t);
  }

  bool SetText(const Char* xpath, const Char* text) override {
    XmlNativeText p, t;
    if (!CharsToBSTR(p, xpath) || !CharsToBSTR(t, text)) return false;
    return Dom().SetText(p, t);
  }

  bool SetTextInt(const Char* xpath, int value) override {
    std::unique_ptr<Char[]> buffer;
    IntToString(buffer, value);
    // Goes through SetText, so the number is written under the same path rules as any text.
    bool ok = SetText(xpath, buffer.get());
    FreeIntString(buffer);
    return ok;
  }

  bool GetContextText(String& out) override { return Out(Dom().ContextText(), out); }
  bool GetText(const Char* xpath, String& out) override { return Out(TextAt(xpath), out); }

  unsigned GetTextLength(const Char* xpath) override {
    std::optional<XmlNativeText> text = TextAt(xpath);
    return text ? LengthInChars(*text) : 0;
  }

  int GetTextInt(const Char* xpath, int default_value) override {
    std::optional<XmlNativeText> text = TextAt(xpath);
    return text ? TextToInt(*text) : default_value;
  }

  bool SaveToFile(const Char* path) override {
    XmlNativeText p;
    if (!CharsToBSTR(p, path)) return false;
    return Dom().SaveFile(p);
  }

  bool LoadFromFile(const Char* path) override {
    XmlNativeText p;
    // Same order as in LoadXML: the previous document is dropped even when the path turns out to
    // be unusable.
    this->Uninitialize();
    if (!this->Initialize()) return false;
    if (!CharsToBSTR(p, path)) return false;
    XmlError error;
    if (Dom().ParseFile(p, error)) return true;
    LogParseError(error);
    return false;
  }

  bool AddSchema(const Char* namespace_uri, const Char* schema_text) override {
    XmlNativeText ns, text;
    // The document is asked for first, so without one neither argument is converted and nothing is
    // logged.
    if (!Dom().HasDocument() || !CharsToBSTR(ns, namespace_uri) || !CharsToBSTR(text, schema_text)) return false;
    XmlError error;
    // Each outcome but kRefused returns from inside the switch, because only a refusal goes on to
    // the parse error logged below it.
    switch (Dom().AddSchema(ns, text, error)) {
      case XmlDom::SchemaAdd::kAdded:
        return true;
      case XmlDom::SchemaAdd::kNoCache:
        KES_LOG_ERROR("MSXML6StoreTmpl::AddSchema failed, hr=%x\n", kXmlOutOfMemoryHr);
        return false;
      case XmlDom::SchemaAdd::kNoSchemaDocument:
        KES_LOG_ERROR("MSXML6Store::Initialize failed, hr=%x\n", kXmlOutOfMemoryHr);
        return false;
      case XmlDom::SchemaAdd::kNoDocument:
        return false;
      case XmlDom::SchemaAdd::kRefused:
        break;
    }
    LogParseError(error);
    return false;
  }

  bool ClearSchemas() override { return Dom().ClearSchemas(); }

  bool Validate() override {
    XmlError error;
    if (Dom().Validate(error)) return true;
    // Logs only when the error carries a reason; the result is false either way.
    LogParseError(error);
    return false;
  }

  // Bytes for a one-byte character type (UTF-8), UTF-16 code units otherwise.
  unsigned LengthInChars(std::string_view utf8) const override {
    // The text "\xC3\xA4" counts 2 for a one-byte character type and 1 in UTF-16. A character
    // beyond the basic plane counts 4 and 2.
    if constexpr (sizeof(Char) == 1) {
      return static_cast<unsigned>(utf8.size());
    } else {
      std::optional<std::u16string> wide = platform::utf8_to_utf16(utf8);
      // Text that does not convert to UTF-16 counts as length 0.
      return wide ? static_cast<unsigned>(wide->size()) : 0;
    }
  }

  // The string policy.
  // Formats the value with "%d" into a buffer of 32 characters made on first use.
  virtual void IntToString(std::unique_ptr<Char[]>& buffer, int value) = 0;
  // out := the native text.
  virtual bool StringFromBSTR(String& out, const XmlNativeText& in) = 0;
  // The native text of a string; false when it cannot be represented.
  virtual bool StringToBSTR(XmlNativeText& out, const String& in) = 0;
  // The native text of a character string (null gives an empty text); false
  // when it cannot be represented.
  virtual bool CharsToBSTR(XmlNativeText& out, const Char* in) = 0;
  // Counterpart of IntToString: called once the digits have been copied into the document.
  virtual void FreeIntString(std::unique_ptr<Char[]>& buffer) = 0;
  // Reports through `must_free` whether the caller has to release the returned characters.
  virtual const Char* StringCStr(const String& s, bool* must_free) = 0;

 private:
  bool Out(const std::optional<XmlNativeText>& value, String& out) {
    // Without a value the conversion is not reached, so `out` keeps its old content and the call
    // answers false.
    return value && StringFromBSTR(out, *value);
  }

  std::optional<XmlNativeText> AttributeOf(const Char* name) {
    XmlNativeText n;
    // A name that cannot be converted looks the same to callers as an attribute that is not there.
    if (!CharsToBSTR(n, name)) return std::nullopt;
    return Dom().Attribute(n);
  }

  std::optional<XmlNativeText> TextAt(const Char* xpath) {
    XmlNativeText p;
    // As with attributes, an unusable path reads as missing text, which gives GetTextInt its
    // default and GetTextLength 0.
    if (!CharsToBSTR(p, xpath)) return std::nullopt;
    return Dom().Text(p);
  }
};

}  // namespace common
