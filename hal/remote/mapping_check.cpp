// The owner check on mapping names a client gives the HAL.
#include "hal/remote/mapping_check.h"

#include <optional>
#include <string>

#include "common/xml/msxml6_store_stl.h"
#include "hal/interface/mrvhal_codes.h"
#include "platform/com/remote/call_context.h"
#include "platform/mapping/file_mapping.h"

namespace hal {

namespace {

// The comparison is by user, not by process: a caller of uid 1000 may name a mapping that another
// process of uid 1000 owns, but not one of uid 1001.
bool mapping_is_callers(const std::string& name) {
  std::optional<platform::CallerIdentity> caller = platform::current_caller();
  if (!caller || caller->uid == 0) return true;
  platform::Created<platform::FileMapping> mapping = platform::FileMapping::open(name, platform::MappingAccess::kRead);
  if (!mapping.ok()) return true;
  std::optional<std::uint32_t> owner = mapping.object.owner_uid();
  // An owner that can't be determined counts as a refusal.
  return owner && *owner == caller->uid;
}

// A null BSTR gives nullopt, which both functions below take as no name to check.
std::optional<std::string> utf8_of(BSTR text) {
  if (text == nullptr) return std::nullopt;
  return platform::Bstr(std::u16string_view(text, platform::SysStringLen(text))).to_utf8();
}

}  // namespace

bool MappingIsCallers(BSTR name) {
  std::optional<std::string> text = utf8_of(name);
  return !text || mapping_is_callers(*text);
}

bool ControlNamesCallersMapping(std::int32_t lCC, BSTR strXMLIn) {
  auto word = static_cast<std::uint32_t>(lCC);
  // The code is the low byte, and it counts only while the kControlNonStandard bits are clear;
  // other controls pass unchecked.
  if ((word & kControlNonStandard) != 0 || (word & 0xFF) != MRVHAL_CC_ALLOCATEVBUFF) return true;
  // Spares in-process callers the XML parsing; mapping_is_callers would let them through anyway.
  if (!platform::current_caller()) return true;
  std::optional<std::string> xml = utf8_of(strXMLIn);
  if (!xml) return true;
  common::MSXML6StoreSTL store;
  std::string name;
  if (!store.LoadXML(xml->c_str()) || !store.GoToRoot() || !store.GetText("/Parameters/MMFName", name)) return true;
  return mapping_is_callers(name);
}

}  // namespace hal
