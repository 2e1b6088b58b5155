// The order of the validation rules and the lookups they share.
#include "lld/settings/settings_validation.h"

#include "lld/settings/settings_xml.h"

namespace lld {

// Runs the rules in a fixed order and stops at the first code other than LLD_OK, which can leave S
// partly changed. A correction is therefore recorded in result_ through Adjusted(), not returned,
// so that the later rules still run. Counterpart and CounterpartChild pair the client's elements
// with those of S.
LLDError SettingsValidation::Run() {
  using Rule = LLDError (SettingsValidation::*)();
  // Enums first: the frame rule reads the resolution the client chose.
  static constexpr Rule kRules[] = {&SettingsValidation::ApplyEnums,       &SettingsValidation::ApplyLists,
                                    &SettingsValidation::ApplyRanges,      &SettingsValidation::ApplyFrames,
                                    &SettingsValidation::ApplyToneTables,  &SettingsValidation::ApplyMatrices,
                                    &SettingsValidation::ApplyCopies,      &SettingsValidation::ApplyTimeouts};
  for (Rule rule : kRules) {
    LLDError failure = (this->*rule)();
    if (failure != LLD_OK) return failure;
  }
  // Cannot fail, and runs before result_ is read.
  ApplyEjectDirection();
  return result_;
}

xmlNode* SettingsValidation::Counterpart(const xmlNode* clientNode, bool logSkip) {
  NodePath path = PathOf(clientNode);
  xmlNode* found = FindByPath(s_, path);
  // A miss is logged as information and is not a failure in itself.
  if (found == nullptr && logSkip) log_.Info("SetCurrent skipping %s", PathText(path).c_str());
  return found;
}

xmlNode* SettingsValidation::CounterpartChild(xmlNode* supportedParent, const xmlNode* clientChild) {
  PathStep step = StepOf(clientChild);
  for (xmlNode* child : sx::ElementChildren(supportedParent)) {
    // Only direct children are compared, and the first match wins.
    if (StepMatches(child, step)) return child;
  }
  return nullptr;
}

}  // namespace lld
