// The current-settings document: the supported document reduced to its
// current choices.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>

namespace lld {

// Below `element`: keeps of every List or Enum only the children that are
// current (IsCurrent), set (IsSet) or kept for setup (Usage "Setup"), and
// removes a List or Enum left empty and any element whose element children
// all went. Returns whether `element` lost its last element child.
bool RemoveNonCurrentItems(xmlNode* element);

// The current-settings text of a supported document (which is not changed):
// its current choices without any Limits element. Nullopt when memory runs out.
std::optional<std::string> DeriveCurrentSettings(const xmlDoc* supported);

}  // namespace lld
