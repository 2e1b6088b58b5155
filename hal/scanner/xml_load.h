// Loading an XML text into a store so that absolute XPaths can be asked
// at once (the store answers nothing until it has a context).
#pragma once

#include <string>

#include "common/xml/msxml6_store_stl.h"

namespace hal {

inline bool LoadXmlText(common::MSXML6StoreSTL& store, const std::string& utf8) {
  return !utf8.empty() && store.LoadXML(utf8.c_str()) && store.GoToRoot();
}

}  // namespace hal
