// The shared base of the XML store classes: the logging block and what the
// value operations need from the store that holds the document.
#pragma once

#include "common/xml/xml_store_log_block.h"
#include "common/xml/xml_dom.h"
#include "common/xml/xml_store_root.h"

#include <string_view>

namespace common {

// What a failed allocation answers on the platform the store mirrors.
inline constexpr unsigned kXmlOutOfMemoryHr = 0x8007000E;

class MSXML6Root : public virtual XmlStoreRoot {
  DUNE9X_STORE_LOGGING_BLOCK("MSXML6Root")

  // The document, cursor and selection, held by the store base.
  virtual XmlDom& Dom() = 0;
  virtual const XmlDom& Dom() const = 0;
  // A text's length in the store's own characters.
  virtual unsigned LengthInChars(std::string_view utf8) const = 0;

 protected:
  // "Parse error in line %d: %s" at error level, when the feature wants errors.
  void LogParseError(const XmlError& error) {
    if (error.reason.empty()) return;
    KES_LOG_ERROR("Parse error in line %d: %s\n", error.line, error.reason.c_str());
  }
};

}  // namespace common
