// The XML store with std::string (UTF-8) values.
#pragma once

#include "common/xml/msxml6_store_base.h"
#include "common/xml/msxml6_store_tmpl.h"

#include <string>

namespace common {

// Joins the two halves of the store into a concrete class: value operations from the template,
// document and navigation from the base. It supplies only the string policy, through which the
// template converts each argument and result.
class MSXML6StoreSTL final : public MSXML6StoreTmpl<std::string, char>, public MSXML6StoreBase {
  DUNE9X_XML_LOG_BLOCK("MSXML6StoreSTL")

 public:
  MSXML6StoreSTL() = default;
  ~MSXML6StoreSTL() override = default;

  void IntToString(std::unique_ptr<char[]>& buffer, int value) override;
  bool StringFromBSTR(std::string& out, const XmlNativeText& in) override;
  bool StringToBSTR(XmlNativeText& out, const std::string& in) override;
  bool CharsToBSTR(XmlNativeText& out, const char* in) override;
  void FreeIntString(std::unique_ptr<char[]>& buffer) override;
  const char* StringCStr(const std::string& s, bool* must_free) override;
};

}  // namespace common
