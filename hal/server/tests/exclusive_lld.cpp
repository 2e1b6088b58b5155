// A stand-in adapter for the HAL process tests, installed as "DUNE9XK.dll":
// devices open with fresh handles, one handle at a time holds the scanner
// lock (another's lock waits, pumping messages, for the time-out the call
// carries, then fails with 0x8008, scanner in use; a test that made
// "Global\DUNE9XHalTestLockWaiting" sees it set when a wait begins), and closing a
// device sets the event "Global\DUNE9XHalTestClosed" when a test made it.
// While a test holds "Global\DUNE9XHalTestHoldOpen" unset, an open sets
// "Global\DUNE9XHalTestOpening" and waits for it (30 s at most), so a test
// can look at the HAL in the middle of its start.
// A button poll takes the press a test left in the auto-reset event
// "Global\DUNE9XHalTestPress" (none when it is unset or missing).
// Each open writes the serving process's id to run/hal_test.pid; each
// session notice appends its type (hex) to run/hal_test.notices and sets
// "Global\DUNE9XHalTestNotice". Read delivers pages of
// DUNE9X_TEST_PAGE_BYTES bytes (7650 to a line), as much as each call has room for, with boundary 3 at a page's end; without that
// variable it fails as out of sequence.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "lld/interface/lld_adapter_abi.h"
#include "platform/machine/machine_root.h"
#include "platform/process/environment.h"
#include "platform/sync/kernel_objects.h"
#include "platform/sync/message_queue.h"
#include "platform/text/bstr.h"

namespace {

std::mutex guard;
lld::LldHandle next_handle = 0x2001;
lld::LldHandle lock_holder = 0;

lld::LldBstr text(const std::string& utf8) {
  std::optional<platform::Bstr> value = platform::Bstr::from_utf8(utf8);
  return value ? value->release() : nullptr;
}

lld::LldBool answer(lld::LldBstr* error_xml, int code) {
  char xml[160];
  std::snprintf(xml, sizeof xml, "<Result><ErrorCode>%d</ErrorCode><Description>%s</Description></Result>", code,
                code == 0 ? "Success" : "The scanner is in use by another application.");
  *error_xml = text(xml);
  return code == 0 ? 1 : 0;
}

// Held outside the adapter's lock: the test looks on while it waits.
void hold_open_while_asked() {
  platform::Created<platform::Event> hold = platform::Event::open("Global\\DUNE9XHalTestHoldOpen");
  if (!hold.ok()) return;
  platform::Created<platform::Event> opening = platform::Event::open("Global\\DUNE9XHalTestOpening");
  if (opening.ok()) opening.object.set();
  hold.object.wait(30000);
}

// Set when the lock is given back.
const platform::Event& unlocked() {
  static const platform::Event event = platform::Event::create(platform::EventReset::kManual, false).object;
  return event;
}

void write_pid() {
  std::ofstream(platform::MachineRoot::current().run_dir() / "hal_test.pid") << ::getpid() << "\n";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) lld::LldBool Control(
    lld::LldHandle handle, std::uint32_t code, lld::LldBstr, lld::LldBstr* out, const void* in_buffer, std::uint32_t in_size,
    void* out_buffer, std::uint32_t* out_size, lld::LldBstr* error_xml) {
  if (error_xml == nullptr) return 0;
  if (code == lld::LLD_CC_OPEN_DEVICE) hold_open_while_asked();
  std::unique_lock hold(guard);
  switch (code) {
    case lld::LLD_CC_OPEN_DEVICE: {
      if (out_buffer == nullptr || out_size == nullptr || *out_size < 8) return answer(error_xml, 0x8005);
      lld::LldHandle opened = next_handle++;
      std::memcpy(out_buffer, &opened, 8);
      *out_size = 8;
      write_pid();
      return answer(error_xml, 0);
    }
    case lld::LLD_CC_LOCK_SCANNER: {
      // As the adapter does: a lock held by another handle is waited for,
      // up to the time-out the call carries, keeping the thread's messages
      // flowing (the holder's unlock may be one of them).
      std::uint32_t timeout_ms = 0;
      if (in_buffer != nullptr && in_size >= sizeof timeout_ms) std::memcpy(&timeout_ms, in_buffer, sizeof timeout_ms);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
      while (lock_holder != 0 && lock_holder != handle) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return answer(error_xml, 0x8008);
        unlocked().reset();
        hold.unlock();
        platform::Created<platform::Event> waiting = platform::Event::open("Global\\DUNE9XHalTestLockWaiting");
        if (waiting.ok()) waiting.object.set();
        platform::wait_with_message_pump(unlocked(), static_cast<std::uint32_t>(left.count()));
        hold.lock();
      }
      lock_holder = handle;
      return answer(error_xml, 0);
    }
    case lld::LLD_CC_UNLOCK_SCANNER:
      if (lock_holder == handle) {
        lock_holder = 0;
        unlocked().set();
      }
      return answer(error_xml, 0);
    case lld::LLD_CC_CLOSE_DEVICE: {
      if (lock_holder == handle) {
        lock_holder = 0;
        unlocked().set();
      }
      platform::Created<platform::Event> closed = platform::Event::open("Global\\DUNE9XHalTestClosed");
      if (closed.ok()) closed.object.set();
      return answer(error_xml, 0);
    }
    case lld::LLD_CC_SESSION_STATE_CHANGED: {
      std::uint32_t type = 0;
      if (in_buffer == nullptr || in_size < sizeof type) return answer(error_xml, 0x8005);
      std::memcpy(&type, in_buffer, sizeof type);
      std::ofstream(platform::MachineRoot::current().run_dir() / "hal_test.notices", std::ios::app)
          << std::hex << type << "\n";
      platform::Created<platform::Event> seen = platform::Event::open("Global\\DUNE9XHalTestNotice");
      if (seen.ok()) seen.object.set();
      return answer(error_xml, 0);
    }
    case lld::LLD_CC_POLL_BUTTONS: {
      // A press waits in "Global\DUNE9XHalTestPress" until one poll takes it, as the scanner keeps it.
      platform::Created<platform::Event> press = platform::Event::open("Global\\DUNE9XHalTestPress");
      const bool pressed = press.ok() && press.object.wait(0) == platform::kWaitObject0;
      if (out != nullptr) *out = text(pressed ? "<Buttons><Button ID=\"1\"/></Buttons>" : "<Buttons/>");
      return answer(error_xml, 0);
    }
    default:
      if ((code & lld::LLD_CC_STRING_OUT) != 0 && out != nullptr) *out = text("<Reply/>");
      return answer(error_xml, 0);
  }
}

extern "C" __attribute__((visibility("default"))) lld::LldBool Read(lld::LldHandle, std::uint8_t* buffer,
                                                                    std::uint32_t* size, lld::LldBstr* result_xml,
                                                                    std::uint32_t* boundary) {
  constexpr std::uint32_t kBytesPerLine = 7650;
  static const std::uint64_t page_bytes = [] {
    std::optional<std::string> text = platform::get_environment_variable("DUNE9X_TEST_PAGE_BYTES");
    return text ? std::strtoull(text->c_str(), nullptr, 10) : 0ull;
  }();
  static std::uint64_t page_left = 0;
  if (result_xml == nullptr) return 0;
  if (page_bytes == 0 || buffer == nullptr || size == nullptr || boundary == nullptr || *size < kBytesPerLine) {
    *result_xml = text("<Result><ErrorCode>32775</ErrorCode><Description>Wrong command sequence</Description></Result>");
    return 0;
  }
  std::lock_guard hold(guard);
  if (page_left == 0) page_left = page_bytes;
  std::uint64_t room = *size - *size % kBytesPerLine;
  auto written = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, page_left));
  std::memset(buffer, 0x5A, written);
  page_left -= written;
  *size = written;
  *boundary = page_left == 0 ? 3 : 1;
  char xml[1024];
  std::snprintf(xml, sizeof xml,
                "<Result><ErrorCode>0</ErrorCode><Description>Success</Description>"
                "<Format><Compression>None</Compression><Pixels>RGB</Pixels><Interleave>Pixel</Interleave>"
                "<LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder><PixelGender>BlackIsZero</PixelGender>"
                "<BitOrder>MSBFirst</BitOrder><BytesPerLine>%u</BytesPerLine><BitsPerPixel>24</BitsPerPixel></Format>"
                "<Address><Side>Front</Side><Page>1</Page><Image>1</Image><LineOffset>0</LineOffset>"
                "<NumberOfLines>%u</NumberOfLines><ImageFromTheStream>0</ImageFromTheStream></Address>"
                "<ImageDimensions><Width>2550</Width><Length>3300</Length></ImageDimensions>"
                "<Resolutions><X>300</X><Y>300</Y></Resolutions></Result>",
                kBytesPerLine, written / kBytesPerLine);
  *result_xml = text(xml);
  return 1;
}
