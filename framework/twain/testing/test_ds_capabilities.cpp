// The test data source's capabilities: the ones it offers by default, raw
// containers the script answers as they stand, and every set logged before
// the engine judges it.
#include "framework/twain/testing/test_ds_source.h"

namespace twain::testds {

// Decides what the test source says about its capabilities. Capabilities builds the store that
// Reset hands to the engine: defaults first, units and minimum width by the script, then the
// script's own entries. HandleCapability answers a get from the script's raw containers when one
// matches and leaves everything else to the engine, whose callback logs each decoded set.
std::map<TW_UINT16, Capability> TestSource::Capabilities(const Script& script) {
  using source::Enumeration;
  using source::OneValue;
  std::map<TW_UINT16, Capability> store;
  store[CAP_INDICATORS] = OneValue(TWTY_BOOL, 1);
  store[ICAP_XFERMECH] = OneValue(TWTY_UINT16, TWSX_NATIVE, {TWSX_NATIVE, TWSX_MEMORY});
  store[CAP_FEEDERENABLED] = OneValue(TWTY_BOOL, 1);
  store[CAP_AUTOMATICSENSEMEDIUM] = OneValue(TWTY_BOOL, 0);
  switch (script.units) {
    case Units::kInches:
      store[ICAP_UNITS] = Enumeration(TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}, 0);
      // One inch.
      store[ICAP_MINIMUMWIDTH] = OneValue(TWTY_FIX32, 1);
      break;
    case Units::kCentimetresOnly:
      // Index 0 makes pixels the current unit until a set changes it.
      store[ICAP_UNITS] = Enumeration(TWTY_UINT16, {TWUN_PIXELS, TWUN_CENTIMETERS}, 0);
      // 2.54 cm: Whole 2, Frac 0.54 * 65536 rounded.
      store[ICAP_MINIMUMWIDTH] = OneValue(TWTY_FIX32, 2u | 35389u << 16);
      break;
    case Units::kPixelsOnly:
      store[ICAP_UNITS] = OneValue(TWTY_UINT16, TWUN_PIXELS, {TWUN_PIXELS});
      // Whole sits in the low 16 bits of a TWTY_FIX32 item, so a plain 300 means 300.0.
      store[ICAP_MINIMUMWIDTH] = OneValue(TWTY_FIX32, 300);
      break;
  }
  // Filled in by hand because its values are strings, not numeric items.
  Capability sources;
  sources.con_type = TWON_ENUMERATION;
  sources.item_type = TWTY_STR255;
  sources.strings = {"Feeder", "Flatbed"};
  store[CAP_DS_PAPERSOURCE] = sources;
  // Merged last, so a scripted capability replaces the default of the same number.
  for (const auto& [cap, answer] : script.capabilities) store[cap] = answer;
  return store;
}

TW_UINT16 TestSource::HandleCapability(TW_UINT16 msg, TW_CAPABILITY& request) {
  // Checked here as well as in the engine, because raw answers bypass engine_.Capability and
  // AnswerContainer calls the manager's memory functions straight away.
  if (!engine_.has_entry()) return Fail(TWCC_SEQERROR);
  if (msg == MSG_GET || msg == MSG_GETCURRENT) {
    auto raw = script_.raw.find({request.Cap, msg});
    if (raw != script_.raw.end()) {
      if (raw->second.no_container) {
        request.ConType = raw->second.con_type;
        request.hContainer = nullptr;
        return TWRC_SUCCESS;
      }
      TW_UINT16 answer = engine_.AnswerContainer(request, raw->second.con_type, raw->second.bytes);
      // Freed only after success, when the request holds a new handle. The request keeps that
      // stale handle on purpose, as the script asked for it.
      if (answer == TWRC_SUCCESS && raw->second.freed_container) engine_.entry().DSM_MemFree(request.hContainer);
      return answer;
    }
  }
  return engine_.Capability(msg, request, [this, &request](const SetRecord& record) {
    // The misbehaving source frees the application's container.
    if (script_.frees_what_it_is_sent) engine_.entry().DSM_MemFree(request.hContainer);
    sets_.push_back(record);
  });
}

}  // namespace twain::testds
