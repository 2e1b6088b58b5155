// The XML store with BSTR values, the currency of every text the adapter
// hands across Control and Read.
#pragma once

#include "common/xml/msxml6_store_base.h"
#include "common/xml/msxml6_store_tmpl.h"
#include "platform/text/bstr.h"

namespace lld {

// Texts in are NUL-terminated UTF-16; texts out are owned BSTRs. A copy that
// cannot be allocated throws std::bad_alloc, which the exports turn into
// LLD_ERR_OUT_OF_MEMORY.
class MSXML6StoreBSTR final : public common::MSXML6StoreTmpl<platform::Bstr, char16_t>,
                              public common::MSXML6StoreBase {
  DUNE9X_STORE_LOGGING_BLOCK("MSXML6StoreBSTR")

  MSXML6StoreBSTR() = default;
  ~MSXML6StoreBSTR() override = default;

  void IntToString(std::unique_ptr<char16_t[]>& buffer, int value) override;
  bool StringFromBSTR(platform::Bstr& out, const common::XmlNativeText& in) override;
  bool StringToBSTR(common::XmlNativeText& out, const platform::Bstr& in) override;
  bool CharsToBSTR(common::XmlNativeText& out, const char16_t* in) override;
  void FreeIntString(std::unique_ptr<char16_t[]>& buffer) override;
  const char16_t* StringCStr(const platform::Bstr& s, bool* must_free) override;
};

}  // namespace lld
