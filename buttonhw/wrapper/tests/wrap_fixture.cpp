// The wrapper over the test data source.
#include "buttonhw/wrapper/tests/wrap_fixture.h"

#include <iomanip>

using namespace twain;

namespace twain::source {

// Gives the wrapper tests their scripted source, the records they expect and a way to read the
// source's log. Opened resets the shared source to a script, initializes a wrapper on it and notes
// how many sets that took. SetsAfterInitialize later drops that many from the front, so it relies
// on an earlier Opened. PrintTo lets googletest show a mismatched record in readable form.
void PrintTo(const SetRecord& record, std::ostream* out) {
  *out << "{cap 0x" << std::hex << record.cap << std::dec << ", con " << record.con_type << ", type "
       << record.item_type << ", values {";
  for (TW_UINT32 value : record.values) *out << " 0x" << std::hex << value << std::dec;
  *out << " }";
  if (!record.text.empty()) *out << ", \"" << record.text << "\"";
  *out << "}";
}

}  // namespace twain::source

namespace buttonhw_testing {

namespace {

testds::Capability One(TW_UINT16 type, TW_UINT32 value) {
  testds::Capability cap;
  cap.item_type = type;
  cap.items = {value};
  return cap;
}

// The whole part fills the low 16 bits and the fraction above it stays zero; a negative whole
// wraps, so -1 gives 0xFFFF.
TW_UINT32 Fix(std::int32_t whole) { return static_cast<TW_UINT16>(whole); }

}  // namespace

testds::Script ScannerScript() {
  testds::Script script;
  script.capabilities = {
      {CAP_XFERCOUNT, One(TWTY_INT16, 0xFFFF)},
      {CAP_DUPLEXENABLED, One(TWTY_BOOL, 0)},
      {CAP_FEEDERLOADED, One(TWTY_BOOL, 1)},
      {CAP_AUTOFEED, One(TWTY_BOOL, 1)},
      {ICAP_PIXELTYPE, One(TWTY_UINT16, TWPT_BW)},
      {ICAP_COMPRESSION, One(TWTY_UINT16, TWCP_NONE)},
      {ICAP_XRESOLUTION, One(TWTY_FIX32, Fix(300))},
      {ICAP_BRIGHTNESS, One(TWTY_FIX32, 0)},
      {ICAP_CONTRAST, One(TWTY_FIX32, 0)},
      {ICAP_BITDEPTHREDUCTION, One(TWTY_UINT16, TWBR_THRESHOLD)},
      {ICAP_PHYSICALHEIGHT, One(TWTY_FIX32, Fix(14))},
  };
  return script;
}

testds::SetRecord Set(TW_UINT16 cap, TW_UINT16 item_type, std::int64_t value, TW_UINT16 con_type) {
  return {cap, con_type, item_type, {static_cast<TW_UINT32>(value)}, {}};
}

testds::SetRecord SetFix(TW_UINT16 cap, std::int32_t whole, std::uint16_t frac) {
  // The fraction goes in the high half: whole 8 with frac 0x8000 (8.5) gives 0x80000008.
  return {cap, TWON_ONEVALUE, TWTY_FIX32, {static_cast<TW_UINT16>(whole) | TW_UINT32{frac} << 16}, {}};
}

testds::SetRecord SetText(TW_UINT16 cap, TW_UINT16 item_type, const char* text) {
  return {cap, TWON_ONEVALUE, item_type, {}, text};
}

std::unique_ptr<CTWAINwrap> WrapTest::Opened(const testds::Script& script, bool over) {
  Source().Reset(script);
  std::unique_ptr<CTWAINwrap> wrap = over ? std::make_unique<CTWAINwrapOver>() : std::make_unique<CTWAINwrap>();
  // A failed open is recorded without stopping here, so the caller still gets the wrapper.
  EXPECT_EQ(wrap->Initialize(info_, kSourcePath), JLHARDWARE_STATUS_OK);
  sets_at_initialize_ = Source().Sets().size();
  return wrap;
}

std::vector<testds::SetRecord> WrapTest::SetsAfterInitialize() const {
  auto sets = const_cast<WrapTest*>(this)->Source().Sets();
  // The min keeps the erase inside the log if it has since become shorter, which gives an empty
  // list.
  sets.erase(sets.begin(), sets.begin() + std::min(sets_at_initialize_, sets.size()));
  return sets;
}

}  // namespace buttonhw_testing
