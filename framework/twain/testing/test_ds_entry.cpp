// The test data source's exports: its TWAIN entry and its control half.
#include "framework/twain/testing/test_ds_source.h"

#define TEST_DS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

twain::testds::TestSource& Source() {
  static twain::testds::TestSource source;
  return source;
}

}  // namespace

// Exceptions the script asks for leave here on purpose: the caller's
// catching of them is what they test.
TEST_DS_EXPORT twain::TW_UINT16 DS_Entry(twain::TW_IDENTITY* origin, twain::TW_UINT32 group, twain::TW_UINT16 dat,
                                         twain::TW_UINT16 msg, twain::TW_MEMREF data) {
  return Source().Entry(origin, group, dat, msg, data);
}

TEST_DS_EXPORT twain::testds::Control* TestDS_Control() { return &Source(); }
