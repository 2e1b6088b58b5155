// Texts the device object hands across Control as new BSTRs.
#pragma once

#include <string>

#include "lld/util/lld_errors.h"
#include "platform/text/bstr.h"

namespace lld {

// *pstrOut := a new BSTR of the UTF-8 text; 0x8002 for text that is not
// UTF-8, 0x8009 when it can't be allocated.
inline LLDError TextToBstr(const std::string& text, platform::BSTR* pstrOut) {
  std::optional<platform::Bstr> copy = platform::Bstr::from_utf8(text);
  if (!copy) return LLD_ERR_UNEXPECTED;
  *pstrOut = copy->release();
  return *pstrOut != nullptr ? LLD_OK : LLD_ERR_OUT_OF_MEMORY;
}

}  // namespace lld
