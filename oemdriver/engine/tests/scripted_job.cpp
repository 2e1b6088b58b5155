// Test helpers of the engine (see scripted_job.h).
#include "oemdriver/engine/tests/scripted_job.h"

#include <cstring>

#include "oemdriver/engine/scan_job.h"

namespace oem::test {

namespace {

using oemdriver::imageproc::EnsureOutput;
using oemdriver::imageproc::ImageProcessEntry;
using oemdriver::imageproc::ImageProcessStage;
using oemdriver::imageproc::ImageProcessStageList;
using oemdriver::imageproc::ImageProcessStageRow;

// Fills the two slots before the working function in each row of the table below, for stages with
// nothing to do there.
void Nothing(ImageProcessStage&) {}

// Keeps the length and flips each byte, so a test gets the expected page by complementing its
// SideBytes. When EnsureOutput fails it returns before OutputSize is set.
void Invert(ImageProcessStage& s) {
  if (!EnsureOutput(s, s.InputSize)) return;
  for (std::uint32_t i = 0; i < s.InputSize; ++i) s.Output[i] = static_cast<std::uint8_t>(~s.Input[i]);
  s.OutputSize = s.InputSize;
}

// Shortens each packet by the count held in Params. With a drop of 100, a 300-byte packet leaves
// 200 bytes and a 50-byte packet leaves 0, as the comparison keeps the unsigned subtraction from
// wrapping.
void Drop(ImageProcessStage& s) {
  std::uint32_t drop = 0;
  std::memcpy(&drop, s.Params, sizeof drop);
  std::uint32_t keep = s.InputSize > drop ? s.InputSize - drop : 0;
  // Asks for one byte even when nothing is kept; OutputSize still becomes 0.
  if (!EnsureOutput(s, keep == 0 ? 1 : keep)) return;
  std::memcpy(s.Output, s.Input, keep);
  s.OutputSize = keep;
}

void Failing(ImageProcessStage& s) { s.Fail(151, 2005); }

// The 4 for stage 201 is the size of the one std::uint32_t that Drop copies and TestList passes.
const ImageProcessStageRow kRows[] = {
    {200, 0, Nothing, Nothing, Invert, nullptr},
    {201, 4, Nothing, Nothing, Drop, nullptr},
    {202, 0, Nothing, Nothing, Failing, nullptr},
    {0xFFFF, 0, nullptr, nullptr, nullptr, nullptr},
};

bool Post(ScanJob& job, const ScriptPacket& p) {
  DataPipe* front = job.Pipe(kFrontIoPipe);
  DataPipe* rear = job.Pipe(kRearIoPipe);
  // An end of page is counted before it can be taken.
  if (p.header.type == kPacketEndOfPage) front->IncreasePageCount();
  // Header first, since the reader learns from it how many bytes to take from each pipe. A failed
  // write returns false and the script thread stops posting.
  if (!front->Write(kPacketHeaderSize, &p.header)) return false;
  if (!front->Write(static_cast<std::uint32_t>(p.front.size()), p.front.data())) return false;
  if (rear != nullptr && !p.rear.empty() && !rear->Write(static_cast<std::uint32_t>(p.rear.size()), p.rear.data())) {
    return false;
  }
  return true;
}

// The && chain stops at the first failed write, so nothing more is posted once a pipe has failed.
void PostCancelEnd(ScanJob& job) {
  ScriptPacket abort;
  abort.header.status = 159;
  abort.header.dwStatusLong = 2010;
  ScriptPacket eop;
  eop.header.type = kPacketEndOfPage;
  ScriptPacket release;
  release.header.type = kPacketReleaseUnit;
  release.header.last = 1;
  release.header.status = 159;
  release.header.dwStatusLong = 2010;
  Post(job, abort) && Post(job, eop) && Post(job, release);
}

}  // namespace

// Sheet 1's front starts at 31 and its rear at 132. i * 7 alone would repeat every 256 bytes; the
// (i >> 8) term shifts each block, so offset 256 gives 44 instead of 31 again.
std::vector<std::uint8_t> SideBytes(std::uint32_t sheet, bool rear, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7 + (i >> 8) * 13 + sheet * 31 + (rear ? 101 : 0)) & 0xFF);
  }
  return bytes;
}

// Cuts 12000 bytes with a packet of 5000 into 5000, 5000 and 2000, the last one marked end of
// page. `packet` must not be 0, and a non-empty rear must be at least as long as the front. An
// empty front adds only the two closing packets.
void AddPage(std::vector<ScriptPacket>& script, const std::vector<std::uint8_t>& front,
             const std::vector<std::uint8_t>& rear, std::size_t packet, std::uint8_t adf_after, bool last,
             PacketHeader release) {
  for (std::size_t at = 0; at < front.size(); at += packet) {
    std::size_t n = std::min(packet, front.size() - at);
    ScriptPacket p;
    p.header.type = kPacketImage;
    p.header.bADFStatus = 1;
    p.header.dwSize = p.header.dwEffectiveSize = static_cast<std::uint32_t>(n);
    p.header.end_of_page = at + n == front.size() ? 1 : 0;
    p.front.assign(front.begin() + at, front.begin() + at + n);
    if (!rear.empty()) p.rear.assign(rear.begin() + at, rear.begin() + at + n);
    script.push_back(std::move(p));
  }
  ScriptPacket eop;
  eop.header.type = kPacketEndOfPage;
  eop.header.bADFStatus = adf_after;
  script.push_back(eop);
  ScriptPacket unit;
  // Copied first, so the caller's status or message survives while type, feeder status and last
  // are set over it.
  unit.header = release;
  unit.header.type = kPacketReleaseUnit;
  unit.header.bADFStatus = adf_after;
  unit.header.last = last ? 1 : 0;
  script.push_back(unit);
}

// The returned function captures this object, which must therefore outlive the thread. The script
// is read in place, not consumed, so another job would post it again.
IoThreadEntry ScriptedIoThread::Entry() {
  return [this](ScanJob& job) {
    started = true;
    bool ok = true;
    for (const ScriptPacket& p : script) {
      if (honour_cancel && job.CancelRequest()) {
        PostCancelEnd(job);
        ok = false;
        break;
      }
      if (!Post(job, p)) {
        ok = false;
        break;
      }
    }
    // Skipped once a cancel or a failed write has ended the script.
    while (ok && endless_packet != 0) {
      if (honour_cancel && job.CancelRequest()) {
        PostCancelEnd(job);
        break;
      }
      ScriptPacket p;
      p.header.dwSize = p.header.dwEffectiveSize = static_cast<std::uint32_t>(endless_packet);
      p.header.bADFStatus = 1;
      p.front.assign(endless_packet, 0x5A);
      p.rear = p.front;
      // With honour_cancel off, a failed write is the only way out of this loop.
      if (!Post(job, p)) break;
    }
    // Touches the job's buffer on the way out: freed under the thread, this
    // is what a sanitizer would catch.
    std::memset(job.FrontIoArea(), 0, 16);
    ended = true;
  };
}

bool FakeJobDevice::DescribeJob(JobDescription& job, StatusPair&) {
  job.io_window = window;
  job.model = model;
  job.memory_limit = [](const BatchLimits&) { return std::int64_t{1} << 40; };
  // Runs last, so a test can replace anything set above as well as add stage lists.
  if (describe) describe(job);
  return true;
}

std::span<const ImageProcessStageRow> TestStageTable() { return kRows; }

std::unique_ptr<ImageProcessStageList> TestList(std::uint32_t stage_id, std::uint32_t drop) {
  auto list = std::make_unique<ImageProcessStageList>();
  static const std::uint32_t kNoParams = 0;
  auto params = std::make_unique<std::uint32_t>(drop);
  // `drop` matters only for stage 201; the other stages get the address of a static zero.
  ImageProcessEntry entry{stage_id, stage_id == 201 ? static_cast<const void*>(params.get()) : &kNoParams};
  if (!list->Setup(1, &entry, TestStageTable())) return nullptr;
  return list;
}

}  // namespace oem::test
