// The shared base of the XML store classes: the logging block and what the
// value operations need from the store that holds the document.
#pragma once

#include "common/xml/xml_dom.h"
#include "common/xml/xml_log_seam.h"
#include "common/xml/xml_store_root.h"

#include <string_view>

namespace common {

class MSXML6Root : public virtual XmlStoreRoot, public XmlLogClient {
  DUNE9X_XML_LOG_BLOCK("MSXML6Root")

 public:
  // The document, cursor and selection, held by the store base.
  virtual XmlDom& Dom() = 0;
  virtual const XmlDom& Dom() const = 0;
  // A text's length in the store's own characters.
  virtual unsigned LengthInChars(std::string_view utf8) const = 0;

 protected:
  // "Parse error in line %d: %s" at error level, when the feature wants errors.
  void LogParseError(const XmlError& error) {
    if (error.reason.empty()) return;
    if ((_getFeatureFlag() & static_cast<std::uint32_t>(XmlLogLevel::Error)) != 0 && GetLogObject() != nullptr) {
      _LogFmtError("Parse error in line %d: %s\n", error.line, error.reason.c_str());
    }
  }
};

}  // namespace common
