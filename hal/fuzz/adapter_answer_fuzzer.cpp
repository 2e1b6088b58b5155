// What reaches the HAL from outside as text: a pass-through's words from a
// client, and a chunk's Result XML from the adapter mapped onto a block
// descriptor. Either is read or refused; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/memmgr/memmgr_objects.h"
#include "hal/scanner/block_metadata.h"
#include "hal/scanner/pass_through.h"
#include "hal/scanner/xml_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    hal::ParsePassThroughWords(text);
    return 0;
  }
  static platform::ComPtr<memmgr::IRasterBlockDescriptor> descriptor = memmgr::make_descriptor();
  common::MSXML6StoreSTL store;
  if (hal::LoadXmlText(store, text)) {
    std::string missing;
    hal::CopyMetaToRasterBlock(store, descriptor.get(), (data[0] & 2) != 0, &missing);
  }
  return 0;
}
