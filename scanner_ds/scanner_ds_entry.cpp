// The scanner's data source's export: its TWAIN entry.
#include "scanner_ds/scanner_source.h"

#define SCANNER_DS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

twain::scannerds::ScannerSource& Source() {
  static twain::scannerds::ScannerSource source;
  return source;
}

}  // namespace

SCANNER_DS_EXPORT twain::TW_UINT16 DS_Entry(twain::TW_IDENTITY* origin, twain::TW_UINT32 group, twain::TW_UINT16 dat,
                                            twain::TW_UINT16 msg, twain::TW_MEMREF data) {
  try {
    return Source().Entry(origin, group, dat, msg, data);
  } catch (...) {
    // Nothing unwinds into the application.
    return twain::TWRC_FAILURE;
  }
}
