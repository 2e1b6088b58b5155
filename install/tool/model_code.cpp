// Model codes checked before any path is built from them.
#include "install/tool/model_code.h"

namespace installer {

bool IsValidModelCode(std::string_view model) {
  if (model.empty() || model.size() > 32) return false;
  for (char c : model) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace installer
