// The job and page engine with a scripted IO thread: pages reach the reader
// on their own sides, cancels and failures end the job, and no thread
// outlives it.
#include "oemdriver/engine/scan_engine.h"

#include <gtest/gtest.h>

#include <thread>

#include "oemdriver/engine/tests/scripted_job.h"

namespace oem {
namespace {

using test::AddPage;
using test::FakeJobDevice;
using test::ScriptedIoThread;
using test::SideBytes;

constexpr std::size_t kLine = 300;  // 100 colour pixels
constexpr std::size_t kPage = kLine * 40;

JobWindow Window(std::uint8_t method, std::uint32_t ext = 0) {
  JobWindow w;
  w.ScanMethod = method;
  w.ScanMode = 3;
  w.BitPerPixel = 24;
  w.PixelNum = 100;
  w.LineNum = 40;
  w.YRes = 300;
  w.EnableBatchScan = 1;
  w.ExtScanParam = ext;
  return w;
}

// Reads one front page as the reader does: packets up to the end of the
// page, counting the rear bytes of page-mode duplex.
std::vector<std::uint8_t> ReadFrontPage(ScanEngine& engine, std::vector<std::uint8_t>* rear_both = nullptr) {
  std::vector<std::uint8_t> bytes;
  DataPipe* front = engine.Job()->FrontReadPipe();
  for (;;) {
    PacketHeader h;
    EXPECT_TRUE(front->Read(kPacketHeaderSize, &h));
    if (h.type != kPacketImage) {
      EXPECT_EQ(h.type, kPacketImage) << "page ended without its last image packet";
      return bytes;
    }
    if (rear_both != nullptr) {
      std::vector<std::uint8_t> rear(h.dwSize);
      EXPECT_TRUE(engine.Job()->RearReadPipe()->Read(h.dwSize, rear.data()));
      rear_both->insert(rear_both->end(), rear.begin(), rear.end());
    } else if (engine.Job()->Flags().TwoSides) {
      engine.DefaultReader().RearPageBytes += h.dwSize;
    }
    std::vector<std::uint8_t> data(h.dwSize);
    EXPECT_TRUE(front->Read(h.dwSize, data.data()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (h.end_of_page != 0 || h.status != 0) return bytes;
  }
}
// Reads `count` bytes of the rear page.
std::vector<std::uint8_t> ReadRear(ScanEngine& engine, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  EXPECT_TRUE(engine.Job()->RearReadPipe()->Read(static_cast<std::uint32_t>(count), bytes.data()));
  engine.DefaultReader().RearPageBytes -= count;
  return bytes;
}

struct Fixture : ::testing::Test {
  FakeJobDevice device;
  ScriptedIoThread io;
  ScanEngine engine{device};
  Fixture() { device.io = &io; }

};

TEST_F(Fixture, SimplexPagesReachTheReaderAndTheJobEndsWithTheFeeder) {
  device.window = Window(1);
  AddPage(io.script, SideBytes(1, false, kPage), {}, 5000, 1, false);
  AddPage(io.script, SideBytes(2, false, kPage), {}, 5000, 0, true);
  ASSERT_EQ(engine.StartScan(), 1);
  EXPECT_EQ(engine.Job()->Sizes().pipe_set, 0u);
  EXPECT_EQ(ReadFrontPage(engine), SideBytes(1, false, kPage));
  EXPECT_EQ(engine.StopScan(), 1);
  EXPECT_TRUE(engine.APjobWorking());
  ASSERT_EQ(engine.StartScan(), 1);
  EXPECT_EQ(engine.PageCounter(), 2u);
  EXPECT_EQ(ReadFrontPage(engine), SideBytes(2, false, kPage));
  EXPECT_EQ(engine.StopScan(), 1);
  EXPECT_FALSE(engine.APjobWorking());
  EXPECT_EQ(engine.Job(), nullptr);
  EXPECT_TRUE(io.ended);
  EXPECT_EQ(device.begun, 1);
  EXPECT_EQ(device.ended, 1);
  EXPECT_EQ(engine.StopScan(), 1);  // no job: nothing to do
}

TEST_F(Fixture, AnEmptyFeederFailsTheStartAndLeavesNoThread) {
  device.window = Window(1);
  device.adf_status = 0;
  EXPECT_EQ(engine.StartScan(), 0);
  EXPECT_EQ(engine.Status(), (StatusPair{105, 2015}));
  EXPECT_EQ(engine.Job(), nullptr);
  EXPECT_FALSE(io.started);
  EXPECT_EQ(device.ended, device.begun);  // the device is given back
  EXPECT_EQ(engine.PageCounter(), 0u);
}

// Page-mode duplex: the front page, then the rear page of the same sheet
// from its own pipe. The caller reads only half of the first rear page; the
// second sheet's rear page still begins with its own first line.
TEST_F(Fixture, DuplexPagesArriveOnTheirSidesAndAShortRearReadLeavesNothingBehind) {
  for (bool rear_stages : {false, true}) {
    FakeJobDevice dev;
    ScriptedIoThread script;
    dev.io = &script;
    dev.window = Window(4);
    if (rear_stages) {
      // Only the rear has stages: the stage thread must still run them.
      dev.describe = [](JobDescription& job) { job.rear_list = test::TestList(200); };
    }
    AddPage(script.script, SideBytes(1, false, kPage), SideBytes(1, true, kPage), 4000, 1, false);
    AddPage(script.script, SideBytes(2, false, kPage), SideBytes(2, true, kPage), 4000, 0, true);
    ScanEngine e(dev);
    ASSERT_EQ(e.StartScan(), 1);
    EXPECT_EQ(e.Job()->Sizes().pipe_set, rear_stages ? 5u : 4u);
    auto expect_rear = [&](std::uint32_t sheet, std::size_t n) {
      auto bytes = SideBytes(sheet, true, n);
      if (rear_stages) {
        for (auto& b : bytes) b = static_cast<std::uint8_t>(~b);
      }
      return bytes;
    };
    EXPECT_EQ(ReadFrontPage(e), SideBytes(1, false, kPage));
    EXPECT_EQ(e.StopScan(), 1);
    EXPECT_TRUE(e.RearPagePending());
    ASSERT_EQ(e.StartScan(), 1);
    EXPECT_EQ(ReadRear(e, kLine * 3), expect_rear(1, kLine * 3));
    EXPECT_EQ(e.StopScan(), 1);  // half the rear page left unread
    ASSERT_EQ(e.StartScan(), 1);
    EXPECT_EQ(ReadFrontPage(e), SideBytes(2, false, kPage));
    EXPECT_EQ(e.StopScan(), 1);
    ASSERT_EQ(e.StartScan(), 1);
    EXPECT_EQ(ReadRear(e, kPage), expect_rear(2, kPage));
    EXPECT_EQ(e.StopScan(), 1);
    EXPECT_EQ(e.Job(), nullptr);
    EXPECT_EQ(e.PageCounter(), 0u);
    EXPECT_TRUE(script.ended);
  }
}

// Both sides in one call: each front packet brings as many rear bytes.
TEST_F(Fixture, BothSidesModeDeliversFrontAndRearTogether) {
  device.window = Window(4, 1u << 11);
  device.describe = [](JobDescription& job) { job.front_list = test::TestList(200); };
  AddPage(io.script, SideBytes(1, false, kPage), SideBytes(1, true, kPage), 3000, 0, true);
  ASSERT_EQ(engine.StartScan(), 1);
  EXPECT_EQ(engine.Job()->Sizes().pipe_set, 13u);
  std::vector<std::uint8_t> rear;
  auto front = ReadFrontPage(engine, &rear);
  auto inverted = SideBytes(1, false, kPage);
  for (auto& b : inverted) b = static_cast<std::uint8_t>(~b);
  EXPECT_EQ(front, inverted);
  EXPECT_EQ(rear, SideBytes(1, true, kPage));
  EXPECT_EQ(engine.StopScan(), 1);
  EXPECT_EQ(engine.Job(), nullptr);
}

// The user cancels in the middle of a page whose scanner would go on
// forever: the page's StopScan reports the abort and the job ends.
TEST_F(Fixture, CancelMidPageEndsThePageAndTheJob) {
  device.window = Window(1);
  io.endless_packet = 6000;
  ASSERT_EQ(engine.StartScan(), 1);
  PacketHeader h;
  ASSERT_TRUE(engine.Job()->FrontReadPipe()->Read(kPacketHeaderSize, &h));
  engine.DefaultReader().PacketBytesLeft = h.dwSize;  // the caller stops inside a packet
  EXPECT_EQ(engine.DoCancel(), 1);
  EXPECT_EQ(engine.StopScan(), 0);
  EXPECT_EQ(engine.Status(), (StatusPair{159, 2010}));
  EXPECT_EQ(engine.Job(), nullptr);
  EXPECT_TRUE(io.ended);
}

// The job ends while its IO thread is blocked on a full pipe and ignores
// the cancel: closing the pipes frees it; the job's buffer outlives it.
TEST_F(Fixture, JobEndWithTheIoThreadStillRunningJoinsItFirst) {
  device.window = Window(1);
  io.endless_packet = 60000;
  io.honour_cancel = false;
  ASSERT_EQ(engine.StartScan(), 1);
  EXPECT_TRUE(engine.EndJob());
  EXPECT_TRUE(io.ended);
  EXPECT_EQ(engine.Job(), nullptr);
  EXPECT_EQ(device.ended, 1);
}

// EndScanJob with a job whose page was never read.
TEST_F(Fixture, EndScanJobCancelsAndEndsARunningJob) {
  device.window = Window(1);
  io.endless_packet = 6000;
  ASSERT_EQ(engine.StartScan(), 1);
  EXPECT_EQ(engine.EndScanJob(), 0);  // the page ended in a cancel
  EXPECT_EQ(engine.Job(), nullptr);
  EXPECT_TRUE(io.ended);
  EXPECT_EQ(engine.EndScanJob(), 1);
}

// A stage failure ends the job while the scanner still has sheets.
TEST_F(Fixture, StageFailureEndsTheJobWithoutWaitingForTheFeeder) {
  device.window = Window(1);
  device.describe = [](JobDescription& job) { job.front_list = test::TestList(202); };
  for (std::uint32_t sheet = 1; sheet <= 3; ++sheet) {
    AddPage(io.script, SideBytes(sheet, false, kPage), {}, 4000, 1, sheet == 3);
  }
  io.endless_packet = 4000;
  ASSERT_EQ(engine.StartScan(), 1);
  EXPECT_EQ(engine.StopScan(), 0);  // the page end finds the failure
  EXPECT_EQ(engine.Status(), (StatusPair{151, 2005}));
  EXPECT_EQ(engine.Job(), nullptr);
  EXPECT_TRUE(io.ended);
}

// A duplex front page with a multifeed, by the model's duplex multifeed mode.
TEST_F(Fixture, DuplexMultifeedReachesTheRearPageByMode) {
  struct Case {
    std::uint32_t mode;
    bool as_status;
    int front_result, rear_result;
    StatusPair status_after_rear;
    MessagePair message_after_rear;
  } cases[] = {
      {0, false, 0, 1, {}, {187, 3101}},
      {2, false, 0, 0, {}, {187, 3101}},
      {1, false, 1, 0, {}, {187, 3101}},
      {1, true, 1, 0, {187, 3101}, {}},
  };
  for (const Case& c : cases) {
    FakeJobDevice dev;
    ScriptedIoThread script;
    dev.io = &script;
    dev.window = Window(4);
    dev.multifeed_mode = c.mode;
    PacketHeader release;
    if (c.as_status) {
      release.status = 187;
      release.dwStatusLong = 3101;
    } else {
      release.message = 187;
      release.dwMessageStatusLong = 3101;
    }
    AddPage(script.script, SideBytes(1, false, kPage), SideBytes(1, true, kPage), 4000, 0, true, release);
    ScanEngine e(dev);
    ASSERT_EQ(e.StartScan(), 1);
    DataPipe* front = e.Job()->FrontReadPipe();
    PacketHeader h;
    do {
      ASSERT_TRUE(front->Read(kPacketHeaderSize, &h));
      ASSERT_TRUE(front->Read(h.dwSize, nullptr));
      e.DefaultReader().RearPageBytes += h.type == kPacketImage ? h.dwSize : 0;
    } while (h.type == kPacketImage && h.end_of_page == 0);
    EXPECT_EQ(e.StopScan(), c.front_result) << "mode " << c.mode;
    EXPECT_TRUE(e.RearPagePending()) << "mode " << c.mode;
    ASSERT_EQ(e.StartScan(), 1);
    EXPECT_EQ(e.StopScan(), c.rear_result) << "mode " << c.mode;
    EXPECT_EQ(e.Status(), c.status_after_rear) << "mode " << c.mode;
    EXPECT_EQ(e.Message(), c.message_after_rear) << "mode " << c.mode;
    EXPECT_EQ(e.Job(), nullptr);
  }
}

TEST_F(Fixture, DoCancelWithoutAJobAndGetADFStatus) {
  device.window = Window(1);
  EXPECT_EQ(engine.DoCancel(), 1);
  std::uint8_t status = 0xEE;
  EXPECT_EQ(engine.GetADFStatus(&status), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(device.media_checks, 1);
  AddPage(io.script, SideBytes(1, false, kPage), {}, 5000, 0, true);
  ASSERT_EQ(engine.StartScan(), 1);
  device.adf_status = 0;
  EXPECT_EQ(engine.GetADFStatus(&status), 1);
  EXPECT_EQ(status, 1);  // the job's last status, no device I/O
  EXPECT_EQ(device.media_checks, 2);  // only the job's own
  ReadFrontPage(engine);
  EXPECT_EQ(engine.StopScan(), 1);
}

TEST_F(Fixture, SkewAnglesFillTheBufferThenAreDropped) {
  EXPECT_EQ(engine.StartScanJob(), 1);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(engine.AddSkewAngle(static_cast<std::uint16_t>(i)));
  EXPECT_FALSE(engine.AddSkewAngle(7));
  auto angles = engine.SkewAngles();
  EXPECT_EQ(angles[198], 0);
  EXPECT_EQ(angles[199], 99);
  engine.StartScanJob();
  EXPECT_EQ(engine.SkewAngles()[0], 0xFF);
}

}  // namespace
}  // namespace oem

namespace oem {
namespace {

// The cancel button pressed from another thread while jobs start and end.
TEST(ScanEngineThreads, DoCancelFromAnotherThreadWhileJobsComeAndGo) {
  test::FakeJobDevice device;
  test::ScriptedIoThread io;
  device.io = &io;
  device.window = Window(1);
  io.endless_packet = 3000;
  ScanEngine engine(device);
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done) engine.DoCancel();
  });
  for (int job = 0; job < 20; ++job) {
    io.ended = false;
    if (engine.StartScan() == 1) engine.StopScan();
    EXPECT_EQ(engine.Job(), nullptr);
  }
  done = true;
  canceller.join();
}

}  // namespace
}  // namespace oem
