// A stand-in adapter for the end-to-end tests, installed as "DUNE9XK.dll"
// beside the HAL program: each device handle scans pages of three chunks of
// 600 bytes (boundaries 1, 1, 3), byte i of chunk c of page p being
// p * 16 + c * 4 + i, with 8 bytes of background data 1..8; one handle at a
// time holds the scanner lock (another's lock is refused with 0x8008).
// Each open writes the serving process's id to run/inproc_test_hal.pid.
// run/inproc_test_pace, when there, paces the device: "<ms> <chunks>" makes
// each chunk come that many milliseconds after the last, a page that many
// chunks long.
#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>

#include "lld/interface/lld_adapter_abi.h"
#include "platform/machine/machine_root.h"
#include "platform/text/bstr.h"

namespace {

// Plays the scanner's driver from memory: Control opens and closes handles, keeps the scanner lock
// and gives out the background bytes, while Read makes up one chunk of pixels and its XML per
// call. An open puts a Device into the map; Read finds it there and moves its chunk and page on,
// so a handle must be opened before it can be read. The map, the handle counter and the lock
// holder are shared by all handles, and both entry points take guard before touching them.
struct Device {
  int page = 1;
  int chunk = 0;
};

std::mutex guard;
// Counts up and is not wound back on close, so a closed handle is not given to a later open.
lld::LldHandle next_handle = 0x3001;
// 0 stands for no holder, which works because handles start at 0x3001.
lld::LldHandle lock_holder = 0;
std::map<lld::LldHandle, Device> devices;

// release() gives the string up to the caller, so the local Bstr does not free it on return. Text
// that cannot be converted comes back as null.
lld::LldBstr text(const std::string& utf8) {
  std::optional<platform::Bstr> value = platform::Bstr::from_utf8(utf8);
  return value ? value->release() : nullptr;
}

// Writes the XML on success as well as on refusal, so error_xml must not be null; Control checks
// that first. The code is printed in decimal: 0x8008 appears as 32776.
lld::LldBool answer(lld::LldBstr* error_xml, int code) {
  char xml[160];
  std::snprintf(xml, sizeof xml, "<Result><ErrorCode>%d</ErrorCode><Description>%s</Description></Result>", code,
                code == 0 ? "Success" : "The scanner is in use by another application.");
  *error_xml = text(xml);
  return code == 0 ? 1 : 0;
}

struct Pace {
  int chunk_ms = 0;
  int chunks = 3;
};

// Read calls this for each chunk, so the pace can be changed in the middle of a page. A missing
// file, unreadable numbers, a negative delay or fewer than 2 chunks leave the defaults of 0 ms and
// 3 chunks.
Pace read_pace() {
  Pace pace;
  std::ifstream file(platform::MachineRoot::current().run_dir() / "inproc_test_pace");
  int ms = 0;
  int chunks = 0;
  if (file >> ms >> chunks && ms >= 0 && chunks >= 2) pace = {ms, chunks};
  return pace;
}

std::string chunk_xml(int page, int chunk) {
  char xml[1024];
  std::snprintf(xml, sizeof xml,
                "<Result><ErrorCode>0</ErrorCode><Description>Success</Description>"
                "<Format><Compression>None</Compression><Pixels>RGB</Pixels><Interleave>Pixel</Interleave>"
                "<LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder><PixelGender>BlackIsZero</PixelGender>"
                "<BitOrder>MSBFirst</BitOrder><BytesPerLine>300</BytesPerLine><BitsPerPixel>24</BitsPerPixel></Format>"
                "<Address><Side>Front</Side><Page>%d</Page><Image>1</Image><LineOffset>%d</LineOffset>"
                "<NumberOfLines>2</NumberOfLines><ImageFromTheStream>1</ImageFromTheStream></Address>"
                "<ImageDimensions><Width>100</Width><Length>6</Length></ImageDimensions>"
                "<Resolutions><X>300</X><Y>300</Y></Resolutions></Result>",
                page, chunk * 2);
  return xml;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) lld::LldBool Control(
    lld::LldHandle handle, std::uint32_t code, lld::LldBstr, lld::LldBstr* out, const void*, std::uint32_t,
    void* out_buffer, std::uint32_t* out_size, lld::LldBstr* error_xml) {
  if (error_xml == nullptr) return 0;
  std::lock_guard hold(guard);
  switch (code) {
    case lld::LLD_CC_OPEN_DEVICE: {
      // out_size is the room on entry and the bytes written on return; the handle needs 8.
      if (out_buffer == nullptr || out_size == nullptr || *out_size < 8) return answer(error_xml, 0x8005);
      lld::LldHandle opened = next_handle++;
      devices[opened] = Device{};
      std::memcpy(out_buffer, &opened, 8);
      *out_size = 8;
      // The temporary stream is closed at the end of this statement, so the id is written out
      // before the open is answered.
      std::ofstream(platform::MachineRoot::current().run_dir() / "inproc_test_hal.pid") << ::getpid() << "\n";
      return answer(error_xml, 0);
    }
    case lld::LLD_CC_LOCK_SCANNER:
      // The holder may lock again and succeeds; only a different handle is refused.
      if (lock_holder != 0 && lock_holder != handle) return answer(error_xml, 0x8008);
      lock_holder = handle;
      return answer(error_xml, 0);
    case lld::LLD_CC_UNLOCK_SCANNER:
      if (lock_holder == handle) lock_holder = 0;
      return answer(error_xml, 0);
    case lld::LLD_CC_CLOSE_DEVICE:
      // Closing also gives up the lock; otherwise a closed handle would go on blocking every other
      // one.
      if (lock_holder == handle) lock_holder = 0;
      devices.erase(handle);
      return answer(error_xml, 0);
    case lld::LLD_CC_GET_BACKGROUND_DATA: {
      if (out_size == nullptr) return answer(error_xml, 0x8005);
      static const std::uint8_t background[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      // A null buffer just asks for the size. A short one gets as many bytes as fit, yet the size
      // reported is still 8.
      if (out_buffer != nullptr) std::memcpy(out_buffer, background, std::min<std::uint32_t>(*out_size, 8));
      *out_size = 8;
      return answer(error_xml, 0);
    }
    default:
      if ((code & lld::LLD_CC_STRING_OUT) != 0 && out != nullptr) *out = text("<Reply/>");
      return answer(error_xml, 0);
  }
}

extern "C" __attribute__((visibility("default"))) lld::LldBool Read(lld::LldHandle handle, std::uint8_t* buffer,
                                                                    std::uint32_t* size, lld::LldBstr* result_xml,
                                                                    std::uint32_t* boundary) {
  // The wait comes before guard is taken, so a slow chunk on one handle does not hold up calls on
  // another.
  const Pace pace = read_pace();
  if (pace.chunk_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace.chunk_ms));
  std::lock_guard hold(guard);
  auto device = devices.find(handle);
  if (device == devices.end() || buffer == nullptr || size == nullptr || result_xml == nullptr || boundary == nullptr) {
    if (result_xml != nullptr) *result_xml = text("<Result><ErrorCode>32775</ErrorCode><Description>Wrong command sequence</Description></Result>");
    return 0;
  }
  Device& d = device->second;
  const std::uint32_t bytes = std::min<std::uint32_t>(*size, 600);
  // The cast wraps at 256: page 1, chunk 2 starts at 16 + 8 = 24 and reaches 0 at byte 232.
  for (std::uint32_t i = 0; i < bytes; ++i) buffer[i] = static_cast<std::uint8_t>(d.page * 16 + d.chunk * 4 + i);
  *size = bytes;
  *result_xml = text(chunk_xml(d.page, d.chunk));
  *boundary = d.chunk == pace.chunks - 1 ? lld::LLD_BOUNDARY_PAGE : lld::LLD_BOUNDARY_IMAGE;
  // Moves on only after the pixels, XML and boundary were made from the old position. With 3
  // chunks, the step from chunk 2 goes to chunk 0 of the next page.
  if (++d.chunk == pace.chunks) {
    d.chunk = 0;
    ++d.page;
  }
  return 1;
}
