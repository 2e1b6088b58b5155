// The wrapper over the test data source: a source scripted as a scanner's,
// a wrapper initialized on it, and readable forms of what the source logged.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "buttonhw/session/tests/test_source.h"
#include "buttonhw/wrapper/twain_wrap.h"

namespace buttonhw_testing {

// A source with the capabilities a sheet-fed scanner's source has.
twain::testds::Script ScannerScript();

// A capability by its item type and plain value, for the expected lists.
twain::testds::SetRecord Set(twain::TW_UINT16 cap, twain::TW_UINT16 item_type, std::int64_t value,
                             twain::TW_UINT16 con_type = twain::TWON_ONEVALUE);
// A TW_FIX32 whole number as the source records it.
twain::testds::SetRecord SetFix(twain::TW_UINT16 cap, std::int32_t whole, std::uint16_t frac = 0);
twain::testds::SetRecord SetText(twain::TW_UINT16 cap, twain::TW_UINT16 item_type, const char* text);

class WrapTest : public SourceTest {
 protected:
  // A wrapper opened on the source with `script`; fails the test otherwise.
  std::unique_ptr<CTWAINwrap> Opened(const twain::testds::Script& script = ScannerScript(), bool over = true);
  // The sets after those of the open and of Initialize.
  std::vector<twain::testds::SetRecord> SetsAfterInitialize() const;

  _JLSCANINFO info_ = default_scan_info();
  std::size_t sets_at_initialize_ = 0;
};

}  // namespace buttonhw_testing

namespace twain::source {
void PrintTo(const SetRecord& record, std::ostream* out);
}  // namespace twain::source
