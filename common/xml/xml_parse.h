// Parsing XML text into a document the way the store's users expect: nothing
// fetched from outside, whitespace-only text dropped, DTDs refused or inert.
#pragma once

#include "common/xml/xml_document.h"

#include <string>
#include <string_view>

namespace common {

// Line and wording of the first error a parser or validator reported.
struct XmlError {
  int line = 0;
  std::string reason;
  // The failure was the parser's or validator's own memory, not the input.
  bool out_of_memory = false;
};

// The limits on a document, the same whether it is handed over as text or
// read from a file: at most kMaxXmlBytes in all, and no single text run or
// attribute value longer than kMaxXmlTextBytes (below libxml2's own, inexact
// bound of about 10 MB, which thus never decides).
inline constexpr std::size_t kMaxXmlBytes = 256u * 1024 * 1024;
inline constexpr std::size_t kMaxXmlTextBytes = 8u * 1024 * 1024;

enum class XmlSource {
  // Text handed over in memory: already UTF-8 whatever it declares; a DTD is refused.
  Text,
  // The bytes of a file: its declared encoding holds; a DTD is accepted but
  // loads nothing external, and entity references are dropped unexpanded.
  File,
};

// The parsed document, or null with the error filled in.
XmlDocPtr ParseXml(std::string_view bytes, XmlSource source, const std::string& url, XmlError& error);

}  // namespace common
