// The choice rules: Enum values marked current and List items set.
#include "lld/settings/settings_validation.h"

#include "lld/settings/settings_xml.h"

namespace lld {
namespace {

// Carries the client's choices from its document into the supported one: ApplyEnums and ApplyLists
// visit the client's elements, look up each counterpart, clear its old marks and set those the
// client sent. An element without a counterpart is passed over. Where none of the items sent takes
// effect, a default from the supported description is used. The first failure ends the walk, and
// marks changed up to then stay changed.
constexpr const char* kTrue = "true";

bool CarriesSecondMark(const xmlNode* item) {
  std::optional<std::string> name = sx::Attr(item, "Name");
  return name && (*name == "Stream" || *name == "ImageSource" || *name == "DocumentSource");
}

}  // namespace

LLDError SettingsValidation::ApplyEnums() {
  for (xmlNode* clientEnum : sx::Select(c_, nullptr, "//Enum")) {
    if (LLDError failure = ApplyEnum(clientEnum); failure != LLD_OK) return failure;
  }
  return LLD_OK;
}

LLDError SettingsValidation::ApplyEnum(xmlNode* clientEnum) {
  xmlNode* supported = Counterpart(clientEnum);
  if (supported == nullptr) return LLD_OK;
  std::vector<xmlNode*> values = sx::ElementChildren(supported);
  if (values.empty()) {
    log_.Error("SetCurrent failed because of bad Supported settings XML - %s", PathText(PathOf(supported)).c_str());
    return LLD_ERR_UNEXPECTED;
  }
  // The old marks go first so that a single value ends up current; a failure below therefore
  // leaves the Enum without its former mark.
  for (xmlNode* value : values) sx::RemoveAttr(value, "IsCurrent");
  std::vector<xmlNode*> choices = sx::ElementChildren(clientEnum);
  if (choices.empty()) {
    log_.Error("SetCurrent failed because of bad Enum (no items)- %s", PathText(PathOf(clientEnum)).c_str());
    return LLD_ERR_INVALID_XML;
  }
  bool matched = false;
  for (xmlNode* choice : choices) {
    if (!sx::AttrIs(choice, "IsCurrent", kTrue)) continue;
    // The first choice that matched wins; a second marked one is logged and ends the loop, not the
    // request.
    if (matched) {
      log_.Error("SetCurrent failed because of bad Enum (more then one current value)- %s",
                 PathText(PathOf(choice)).c_str());
      Adjusted();
      break;
    }
    xmlNode* first = CounterpartChild(supported, choice);
    if (first == nullptr) {
      log_.Error("SetCurrent failed because of bad Enum (bad tag)- %s", PathText(PathOf(choice)).c_str());
      return LLD_ERR_INVALID_XML;
    }
    std::string text = sx::Text(choice);
    // The tag gives the starting value, and the text picks among it and its later siblings. If the
    // search starts at 200 in the row 200, 300, 600, a choice of 300 marks the second. A text
    // found nowhere leaves matched false and leads to the fallback, not to an error.
    for (xmlNode* value = first; value != nullptr; value = xmlNextElementSibling(value)) {
      if (sx::Text(value) != text) continue;
      if (!sx::SetAttr(value, "IsCurrent", kTrue)) return LLD_ERR_UNEXPECTED;
      matched = true;
      break;
    }
  }
  if (!matched) {
    log_.Error("SetCurrent failed because of bad Enum (no current value)- %s", PathText(PathOf(supported)).c_str());
    // The default choice; a description without one falls back to its first.
    xmlNode* fallback = values.front();
    for (xmlNode* value : values) {
      // The attribute's presence counts, whatever its value.
      if (sx::Attr(value, "IsDefault")) {
        fallback = value;
        break;
      }
    }
    if (!sx::SetAttr(fallback, "IsCurrent", kTrue)) return LLD_ERR_UNEXPECTED;
    Adjusted();
  }
  return LLD_OK;
}

LLDError SettingsValidation::ApplyLists() {
  for (xmlNode* clientList : sx::Select(c_, nullptr, "//List")) {
    if (LLDError failure = ApplyList(clientList); failure != LLD_OK) return failure;
  }
  return LLD_OK;
}

LLDError SettingsValidation::ApplyList(xmlNode* clientList) {
  std::vector<xmlNode*> items = sx::ElementChildren(clientList);
  // An empty client List is no request to clear: the supported marks stay.
  if (items.empty()) return LLD_OK;
  xmlNode* supported = Counterpart(clientList);
  if (supported == nullptr) return LLD_OK;
  std::vector<xmlNode*> supportedItems = sx::ElementChildren(supported);
  if (supportedItems.empty()) return LLD_OK;
  for (xmlNode* item : supportedItems) {
    sx::RemoveAttr(item, "IsSet");
    sx::RemoveAttr(item, "IsSelected");
  }
  bool anySet = false;
  for (xmlNode* item : items) {
    if (sx::AttrIs(item, "IsSet", kTrue)) {
      xmlNode* target = CounterpartChild(supported, item);
      if (target == nullptr) {
        log_.Error("SetCurrent failed because of bad List (bad tag)- %s", PathText(PathOf(item)).c_str());
        return LLD_ERR_INVALID_XML;
      }
      // A set item has to carry an ID; unset items are not asked for one.
      if (!sx::Attr(item, "ID")) {
        log_.Error("SetCurrent failed because of bad List (no ID)- %s", PathText(PathOf(item)).c_str());
        return LLD_ERR_INVALID_XML;
      }
      if (!sx::SetAttr(target, "IsSet", kTrue)) return LLD_ERR_UNEXPECTED;
      anySet = true;
    }
    // Judged apart from IsSet: an item may carry this mark without being set, and a missing
    // counterpart is then skipped, not an error.
    if (CarriesSecondMark(item) && sx::AttrIs(item, "IsSelected", kTrue)) {
      if (xmlNode* target = CounterpartChild(supported, item)) {
        if (!sx::SetAttr(target, "IsSelected", kTrue)) return LLD_ERR_UNEXPECTED;
      }
    }
  }
  // The first item with IsSetByDefault stands in; if there is none, the List ends with nothing set
  // and still succeeds.
  if (!anySet) {
    for (xmlNode* item : supportedItems) {
      if (!sx::Attr(item, "IsSetByDefault")) continue;
      if (!sx::SetAttr(item, "IsSet", kTrue)) return LLD_ERR_UNEXPECTED;
      break;
    }
  }
  return LLD_OK;
}

}  // namespace lld
