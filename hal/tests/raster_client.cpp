// A client process for the cross-process read test: creates raster blocks
// and a metadata buffer, says their names, waits for a line on stdin (the
// HAL's read is done), then checks what the HAL wrote.
//   raster_client <block size> <block count> <size>:<seed>[,<size>:<seed>...]
// Prints "ok" or what was wrong; exits 0 when all was as expected.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/memmgr/memmgr_objects.h"
#include "platform/text/bstr.h"
#include "platform/text/utf.h"

namespace {

// A name that cannot be converted becomes an empty string, so the output keeps its two lines.
std::string NameOf(memmgr::IVBuffer* buffer) {
  platform::Bstr name;
  buffer->GetName(name.put());
  return name.to_utf8().value_or("");
}

// Compares the blocks with the list, item 0 against block 0 and so on, and then the metadata
// record with the number of items. It stops at the first mismatch and returns 1, which becomes the
// exit code.
int Check(memmgr::IRasterBlocks* blocks, memmgr::IVBuffer* meta, const std::string& expected) {
  std::stringstream list(expected);
  std::string item;
  std::uint32_t index = 0;
  while (std::getline(list, item, ',')) {
    unsigned size = 0;
    unsigned seed = 0;
    std::sscanf(item.c_str(), "%u:%u", &size, &seed);
    blocks->SelectBlock(index);
    std::uint64_t filled = 0;
    blocks->GetFilled(&filled);
    if (filled != size) {
      std::cout << "bad filled " << index << " " << filled << std::endl;
      return 1;
    }
    std::uint8_t* data = nullptr;
    // Maps just the filled bytes, whose number has been compared with the expected size, so the
    // loop stays inside the view.
    blocks->MapView(0, filled, &data);
    for (unsigned i = 0; i < size; ++i) {
      // The pattern counts up from the seed and wraps at 256: with seed 250, byte 10 is 260 and is
      // stored as 4.
      if (data[i] != static_cast<std::uint8_t>(seed + i)) {
        std::cout << "bad byte " << index << " " << i << std::endl;
        return 1;
      }
    }
    blocks->UnmapView(data);
    ++index;
  }
  std::uint8_t* view = nullptr;
  std::uint64_t header[5] = {};
  // The XML's length is not known yet, so the first view covers only the header, five 64-bit
  // values or 40 bytes.
  meta->MapView(0, 40, &view);
  std::memcpy(header, view, 40);
  meta->UnmapView(view);
  // header[1] is the XML's length in bytes and header[2] is where the XML ends, so header[2] must
  // be the 40 header bytes plus that length.
  if (header[0] != 40 || header[4] != 2 || header[2] != 40 + header[1]) {
    std::cout << "bad header" << std::endl;
    return 1;
  }
  meta->MapView(0, header[2], &view);
  // The length counts UTF-16 bytes including the terminating zero. 20 bytes are 10 units, of which
  // 9 are text.
  std::u16string xml(header[1] / 2 - 1, u'\0');
  std::memcpy(xml.data(), view + 40, xml.size() * 2);
  meta->UnmapView(view);
  std::string text = platform::utf16_to_utf8(xml).value_or("");
  std::size_t results = 0;
  for (std::size_t at = text.find("<Result>"); at != std::string::npos; at = text.find("<Result>", at + 1)) ++results;
  // index has counted the items by now. The record must hold one Result for each, so the test's
  // chunks have to fill one block apiece.
  if (results != index) {
    std::cout << "bad results " << results << std::endl;
    return 1;
  }
  std::cout << "ok" << std::endl;
  return 0;
}

}  // namespace

// Exits with 2 for wrong arguments, 3 when the buffers cannot be made, and otherwise with the
// result of Check. The buffers live until main returns, so the HAL can open them by name
// meanwhile.
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto blocks = memmgr::make_raster_blocks();
  auto meta = memmgr::make_vbuffer();
  platform::Bstr meta_name = platform::Bstr::from_utf8("ClientMeta").value();
  if (!blocks || !meta || blocks->Init(std::stoull(argv[1]), static_cast<std::uint32_t>(std::stoul(argv[2]))) != 0 ||
      meta->Create(1 << 16, meta_name.get()) != 0) {
    std::cout << "no buffers" << std::endl;
    return 3;
  }
  platform::ComPtr<memmgr::IVBuffer> raster;
  blocks->GetVBuffer(raster.put());
  // The flush at the end matters: the process blocks on stdin next, and the reader of a pipe would
  // otherwise not see the names.
  std::cout << NameOf(raster.get()) << "\n" << NameOf(meta.get()) << std::endl;
  std::string line;
  // The content of the line is ignored. End of input also ends the wait, and the check then runs
  // on whatever is there.
  std::getline(std::cin, line);
  return Check(blocks.get(), meta.get(), argv[3]);
}
