// Text rules of the store: trimming, integers as the C run time reads them,
// which characters XML can hold, and node names and texts as the DOM shows them.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace common {

bool IsXmlSpace(char c);
bool IsXmlSpaceOnly(std::string_view text);
std::string TrimXmlSpace(std::string_view text);

// Optional white space, an optional sign and decimal digits; no digits gives
// 0; values beyond int are clamped.
int TextToInt(std::string_view text);
// "%d" in the "C" locale.
std::string IntToText(int value);

// Well-formed UTF-8 made only of characters an XML 1.0 document may hold.
bool IsXmlText(std::string_view text);
// `text` as XML character data: markup characters escaped, control
// characters XML 1.0 cannot hold dropped.
std::string EscapeXmlText(std::string_view text);

// The DOM's name of a node: the qualified name of elements and attributes,
// "#text", "#cdata-section", "#comment", "#document", a PI's target.
std::string DomNodeName(const xmlNode* node);
// The text the DOM shows: the node's own character data and that of its
// descendants, in order, trimmed of leading and trailing white space.
std::string DomNodeText(const xmlNode* node);

}  // namespace common
