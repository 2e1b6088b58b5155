// The download sequence against a scripted bridge: the requests in order,
// and every way it can fail ending in bounded time with the right result.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "oemdriver/firmware/firmware_download.h"

namespace oem::testing {
namespace {

// Answers each request as its rule says and records it ("get 3", "set 4 00004000").
class ScriptedPort : public FirmwarePort {
 public:
  // Both default rules accept every request. Together with the zeroed reply of GetData this plays
  // a bridge that is ready at once and takes each block the first time.
  std::function<bool(std::uint8_t, FirmwareReply&)> get = [](std::uint8_t, FirmwareReply&) { return true; };
  std::function<bool(std::uint8_t, std::span<const std::uint8_t>)> set = [](std::uint8_t,
                                                                             std::span<const std::uint8_t>) {
    return true;
  };
  std::vector<std::string> calls;

  bool GetData(std::uint8_t request, FirmwareReply& reply) override {
    // Zeroed before the rule runs, so a rule sets just the bytes it cares about.
    reply.fill(0);
    // Recorded before the rule answers, so refused requests show up in the list as well.
    calls.push_back("get " + std::to_string(request));
    return get(request, reply);
  }
  bool SetData(std::uint8_t request, std::span<const std::uint8_t> data) override {
    std::string line = "set " + std::to_string(request);
    // Four-byte payloads are the chunk address and the end block, which are worth showing in full.
    // Chunk data are at least 4096 bytes, so they are logged by length.
    if (data.size() == 4) {
      char hex[16];
      std::snprintf(hex, sizeof hex, " %02X%02X%02X%02X", data[0], data[1], data[2], data[3]);
      line += hex;
    } else {
      line += " <" + std::to_string(data.size()) + ">";
    }
    calls.push_back(line);
    return set(request, data);
  }
};

// Millisecond pauses and 30 ms limits let the cases that run into a limit finish quickly and keep
// their request count low.
FirmwareTimings Quick() {
  FirmwareTimings t;
  t.ready_pause_ms = 1;
  t.ready_limit_ms = 30;
  t.chunk_pause_ms = 1;
  t.chunk_limit_ms = 30;
  t.end_pause_ms = 1;
  t.end_limit_ms = 30;
  return t;
}

FirmwareImage Image(std::size_t size) { return FirmwareImage::FromBytes(std::vector<std::uint8_t>(size, 0x5A)); }

TEST(FirmwareDownload, RequestsInOrderForEachChunkThenTheEndBlock) {
  ScriptedPort port;
  ASSERT_EQ(DownloadFirmwareImage(port, Image(70000), Quick()), FirmwareDownloadResult::kDone);
  // 70000 bytes make a chunk of 65536 and a rest of 4464, padded to 8192. The addresses start at
  // 0x4000 and advance by the chunk length to 0x14000. The five requests repeat for each chunk,
  // and the end block follows once.
  EXPECT_EQ(port.calls, (std::vector<std::string>{"get 3", "get 5", "set 4 00004000", "set 5 <65536>", "get 6",
                                                  "get 3", "get 5", "set 4 00014000", "set 5 <8192>", "get 6",
                                                  "set 6 00000001"}));
}

TEST(FirmwareDownload, FailuresEndItInBoundedTime) {
  struct Case {
    const char* what;
    std::function<bool(std::uint8_t, FirmwareReply&)> get;
    std::function<bool(std::uint8_t, std::span<const std::uint8_t>)> set;
    FirmwareDownloadResult result;
  };
  // Counts the data blocks in the last case: the first is refused, so its acceptance must come
  // from polling, and later ones are taken at once.
  int data_sets = 0;
  // Byte 8 of the reply carries the answer to a poll: nonzero means busy for request 3 and
  // accepted for request 4. A zeroed reply therefore reads as ready, but also as not accepted,
  // which is why a refused data block with a plain true answer ends in kChunkRefused.
  const Case cases[] = {
      {"the device stays busy", [](std::uint8_t r, FirmwareReply& reply) { reply[8] = r == 3 ? 1 : 0; return true; },
       nullptr, FirmwareDownloadResult::kNeverReady},
      {"the device is gone", [](std::uint8_t, FirmwareReply&) { return false; },
       [](std::uint8_t, std::span<const std::uint8_t>) { return false; }, FirmwareDownloadResult::kPollFailed},
      {"the address is refused", nullptr, [](std::uint8_t r, std::span<const std::uint8_t>) { return r != 4; },
       FirmwareDownloadResult::kAddressRefused},
      {"the data are never accepted", nullptr, [](std::uint8_t r, std::span<const std::uint8_t>) { return r != 5; },
       FirmwareDownloadResult::kChunkRefused},
      {"the status poll answers but not accepted",
       [](std::uint8_t, FirmwareReply&) { return true; },
       [](std::uint8_t r, std::span<const std::uint8_t>) { return r != 5; }, FirmwareDownloadResult::kChunkRefused},
      {"the end block is never taken", nullptr, [](std::uint8_t r, std::span<const std::uint8_t>) { return r != 6; },
       FirmwareDownloadResult::kEndRefused},
      {"data accepted late", [](std::uint8_t r, FirmwareReply& reply) { reply[8] = r == 4 ? 1 : 0; return true; },
       [&](std::uint8_t r, std::span<const std::uint8_t>) { return r != 5 || ++data_sets > 1; },
       FirmwareDownloadResult::kDone},
  };
  for (const Case& c : cases) {
    ScriptedPort port;
    // A nullptr entry in the table is an empty function and leaves the accepting default in place.
    if (c.get) port.get = c.get;
    if (c.set) port.set = c.set;
    EXPECT_EQ(DownloadFirmwareImage(port, Image(100000), Quick()), c.result) << c.what;
    // At one poll per millisecond a 30 ms limit allows some thirty polls, so 200 requests leave
    // room for both chunks and still catch polling that runs on.
    EXPECT_LT(port.calls.size(), 200u) << c.what;
  }
}

TEST(FirmwareDownload, ReadyPollsOnEveryChunkAfterALongWait) {
  // Busy for a while before each chunk: each chunk polls again (the count
  // is per chunk, not for the whole download).
  ScriptedPort port;
  int busy = 0;
  port.get = [&](std::uint8_t r, FirmwareReply& reply) {
    // Gives busy, busy, ready in turn. Each chunk uses up exactly three polls, so the next one
    // starts with busy again.
    if (r == 3) reply[8] = (busy++ % 3) != 2 ? 1 : 0;
    return true;
  };
  FirmwareTimings t = Quick();
  // Three polls need little time; the wide limit keeps a slow machine from turning the run into
  // kNeverReady.
  t.ready_limit_ms = 5000;
  ASSERT_EQ(DownloadFirmwareImage(port, Image(200000), t), FirmwareDownloadResult::kDone);
  // 200000 bytes are three full chunks of 65536 and a rest of 3392, so four chunks with three
  // polls each.
  EXPECT_EQ(std::count(port.calls.begin(), port.calls.end(), "get 3"), 4 * 3);
}

}  // namespace
}  // namespace oem::testing
