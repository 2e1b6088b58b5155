// Small reads and edits of the adapter's XML texts (error XML, block
// metadata, current settings).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mainjob {

// The text of the first node `xpath` selects; nothing when the document does
// not parse or nothing is selected.
std::optional<std::string> XmlText(std::string_view xml, const char* xpath);
// The texts of every node `xpath` selects, in document order.
std::vector<std::string> XmlTexts(std::string_view xml, const char* xpath);

// The document with the first element `xpath` selects replaced by `fragment`
// (one element); nothing when either does not parse or nothing is selected.
std::optional<std::string> ReplaceXmlElement(std::string_view xml, const std::string& xpath, std::string_view fragment);

}  // namespace mainjob
