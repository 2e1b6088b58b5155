// Read on the fake OEM library: chunks and boundaries of simplex and duplex
// pages, empty feeders and sides, failures, cancels, buffer sizes and the
// lines beyond the ones to deliver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>

#include "lld/device/tests/scan_fixture.h"
#include "lld/settings/tests/settings_fixture.h"
#include "lld/oem/read_slice.h"
#include "lld/oem/tavrium_oem.h"
#include "lld/oem/tests/fake_oem/fake_side.h"

namespace lld::testing {
namespace {

using ScanRead = ScanFixture;

constexpr std::uint8_t kAdf = 1;
constexpr std::uint8_t kDuplex = 4;
constexpr std::uint32_t kLine = 100;

std::vector<std::string> Metas(const std::vector<Chunk>& chunks) {
  std::vector<std::string> out;
  for (const Chunk& chunk : chunks) out.push_back(chunk.meta);
  return out;
}

std::vector<std::uint8_t> Joined(const std::vector<Chunk>& chunks, std::size_t from, std::size_t to) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = from; i < to; ++i) bytes.insert(bytes.end(), chunks[i].data.begin(), chunks[i].data.end());
  return bytes;
}

TEST_F(ScanRead, SimplexPageEndsTheJobAndTheNextReadStartsAnother) {
  WriteScript("Sides 25\n");
  ScanDevice device;
  OpenLocked(device, Window(kAdf, kLine, 25));
  TakeLog();
  const std::vector<Chunk> chunks = ReadJob(device, 10 * kLine);
  EXPECT_EQ(Boundaries(chunks), (std::vector<std::uint32_t>{1, 1, 6}));
  EXPECT_EQ(Metas(chunks), (std::vector<std::string>{"p1 i1 Front o0 n10 e0", "p1 i1 Front o10 n10 e0",
                                                      "p1 i1 Front o20 n5 e1"}));
  for (const Chunk& chunk : chunks) EXPECT_EQ(chunk.result, LLD_OK);
  EXPECT_EQ(Joined(chunks, 0, 3), SideBytes(0, 0, 25, kLine));
  const std::vector<std::string> log = TakeLog();
  EXPECT_EQ(Calls(log, "GetADFStatus").size(), 1u);
  EXPECT_EQ(Calls(log, "SetScanParameter"), (std::vector<std::string>{"SetScanParameter method=1 background=20"}));
  EXPECT_EQ(Calls(log, "SetGammaTable").size(), 3u);
  EXPECT_EQ(Calls(log, "GetBackgroundRaster").size(), 1u);
  EXPECT_EQ(Calls(log, "StartScan").size(), 1u);
  EXPECT_EQ(Calls(log, "StopScan").size(), 1u);
  EXPECT_EQ(device.GetStatusValue(), kStatusLocked);
  // The background of the job is kept for GET_BACKGROUND_DATA.
  std::vector<std::uint8_t> background(20 * kLine);
  std::size_t size = background.size();
  platform::Bstr meta;
  EXPECT_EQ(device.GetBackgroundData(background.data(), &size, meta.put()), LLD_OK);
  EXPECT_EQ(size, 20 * kLine);

  // The next page is a new job: prepared again.
  const std::vector<Chunk> next = ReadJob(device, 30 * kLine);
  EXPECT_EQ(Boundaries(next), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(next[0].data, SideBytes(1, 0, 25, kLine));
  EXPECT_EQ(Calls(TakeLog(), "SetScanParameter").size(), 1u);
}

TEST_F(ScanRead, DuplexPageGivesSideThenJobBoundaries) {
  WriteScript("Sides 25\n");
  ScanDevice device;
  OpenLocked(device, Window(kDuplex, kLine, 25));
  TakeLog();
  const std::vector<Chunk> chunks = ReadJob(device, 10 * kLine);
  EXPECT_EQ(Boundaries(chunks), (std::vector<std::uint32_t>{1, 1, 2, 1, 1, 6}));
  EXPECT_EQ(Metas(chunks),
            (std::vector<std::string>{"p1 i1 Front o0 n10 e0", "p1 i1 Front o10 n10 e0", "p1 i1 Front o20 n5 e1",
                                      "p1 i2 Back o0 n10 e0", "p1 i2 Back o10 n10 e0", "p1 i2 Back o20 n5 e1"}));
  EXPECT_EQ(Joined(chunks, 0, 3), SideBytes(0, 0, 25, kLine));
  EXPECT_EQ(Joined(chunks, 3, 6), SideBytes(1, 0, 25, kLine));
  const std::vector<std::string> log = TakeLog();
  EXPECT_EQ(Calls(log, "SetGammaTable"),
            (std::vector<std::string>{"SetGammaTable 0x01 256", "SetGammaTable 0x02 256", "SetGammaTable 0x03 256",
                                      "SetGammaTable 0x01 256", "SetGammaTable 0x02 256", "SetGammaTable 0x03 256"}));
  EXPECT_EQ(Calls(log, "StartScan").size(), 2u);
  EXPECT_EQ(Calls(log, "StopScan").size(), 2u);
  EXPECT_EQ(device.Job().dwPageNumber, 2u);
  EXPECT_EQ(device.GetStatusValue(), kStatusLocked);
}

TEST_F(ScanRead, EmptyFeederEndsTheJobWithNoPaper) {
  WriteScript("ADFStatus 0\n");
  ScanDevice device;
  OpenLocked(device, Window(kAdf, kLine, 25));
  TakeLog();
  const Chunk chunk = ReadOnce(device, 10 * kLine);
  EXPECT_EQ(chunk.result, LLD_ERR_NO_PAPER);
  EXPECT_EQ(chunk.boundary, LLD_BOUNDARY_JOB);
  EXPECT_EQ(chunk.bytes, 0u);
  EXPECT_EQ(chunk.meta, "");
  const std::vector<std::string> log = TakeLog();
  EXPECT_TRUE(Calls(log, "SetScanParameter").empty());
  EXPECT_TRUE(Calls(log, "StartScan").empty());
  EXPECT_EQ(device.GetStatusValue(), kStatusLocked);
  EXPECT_EQ(device.ReadState(), LLD_BOUNDARY_JOB);
}

// A side that ends without a line: 68 while the page goes on, 69 when the
// job ends with it; the metadata stays the caller's.
TEST_F(ScanRead, EmptySidesAnswer68Or69) {
  struct Case {
    const char* name;
    const char* sides;
    std::vector<std::uint32_t> boundaries;
    std::vector<LLDError> results;
  };
  const Case cases[] = {
      {"empty front", "Sides 0 25\n", {2, 1, 1, 6}, {68, 0, 0, 0}},
      {"empty rear", "Sides 25 0\n", {1, 1, 2, 6}, {0, 0, 0, 69}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(HostPath("fake_oem.log"));
    m_LogLinesSeen = 0;
    WriteScript(c.sides);
    ScanDevice device;
    OpenLocked(device, Window(kDuplex, kLine, 25, kOverscanTop));
    const std::vector<Chunk> chunks = ReadJob(device, 10 * kLine);
    EXPECT_EQ(Boundaries(chunks), c.boundaries);
    std::vector<LLDError> results;
    for (const Chunk& chunk : chunks) results.push_back(chunk.result);
    EXPECT_EQ(results, c.results);
    const Chunk& empty = c.results.front() == 68 ? chunks.front() : chunks.back();
    EXPECT_EQ(empty.bytes, 0u);
    EXPECT_NE(empty.meta.find("n0 e1"), std::string::npos) << empty.meta;
    EXPECT_EQ(device.GetStatusValue(), kStatusLocked);
    device.CloseScanner();
  }
}

TEST_F(ScanRead, FailuresEndTheJobWithTheLibrarysReason) {
  struct Case {
    const char* name;
    const char* script;
    LLDError error;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"lamp warming up", "ReadScan 1 0\nStatusCode 164\n", LLD_ERR_LAMP_WARMING_UP, kStatusLampWarming},
      {"jam", "ReadScan 1 0\nStatusCode 103\n", LLD_ERR_PAPER_JAM, kStatusLocked},
      // A library that fails yet reports no error still fails the read.
      {"no reason", "ReadScan 1 0\nStatusCode 0\n", LLD_ERR_GENERIC, kStatusLocked},
      {"start refused", "StartScan 0\nStatusCode 105\n", LLD_ERR_NO_PAPER, kStatusLocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(c.script);
    ScanDevice device;
    OpenLocked(device, Window(kAdf, kLine, 25));
    const std::vector<Chunk> chunks = ReadJob(device, 10 * kLine);
    ASSERT_FALSE(chunks.empty());
    const Chunk& last = chunks.back();
    EXPECT_EQ(last.result, c.error);
    EXPECT_EQ(last.boundary, LLD_BOUNDARY_JOB);
    EXPECT_EQ(last.bytes, 0u);
    EXPECT_EQ(last.meta, "");
    EXPECT_EQ(device.GetStatusValue(), c.status);
    EXPECT_EQ(device.ReadState(), LLD_BOUNDARY_JOB);
    // No side is left running for the next job.
    EXPECT_FALSE(g_TavriumOEMScanner.IsPageInProgress());
    EXPECT_EQ(Control(device, LLD_CC_UNLOCK_SCANNER), LLD_OK);
    device.CloseScanner();
  }
}

TEST_F(ScanRead, FailedMetadataEndsTheJobWithUnexpected) {
  WriteScript("Sides 25\n");
  ScanDevice device;
  OpenLocked(device, Window(kAdf, kLine, 25));
  device.m_bFailMetadata = true;
  const Chunk chunk = ReadOnce(device, 10 * kLine);
  EXPECT_EQ(chunk.result, LLD_ERR_UNEXPECTED);
  EXPECT_EQ(chunk.boundary, LLD_BOUNDARY_JOB);
  EXPECT_FALSE(g_TavriumOEMScanner.IsPageInProgress());
  EXPECT_NE(Calls(TakeLog(), "StopScan").size(), 0u);
  // The next job starts its own side.
  device.m_bFailMetadata = false;
  const std::vector<Chunk> next = ReadJob(device, 30 * kLine);
  EXPECT_EQ(Boundaries(next), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(next[0].data, SideBytes(1, 0, 25, kLine));
}

TEST_F(ScanRead, CancelBetweenChunksStopsTheSideAndLeavesTheScannerUsable) {
  WriteScript("Sides 25\n");
  ScanDevice device;
  OpenLocked(device, Window(kAdf, kLine, 25));
  ASSERT_EQ(ReadOnce(device, 10 * kLine).boundary, LLD_BOUNDARY_IMAGE);
  EXPECT_EQ(device.GetStatusValue(), kStatusScanning);
  TakeLog();
  EXPECT_EQ(Control(device, LLD_CC_CANCEL_OPERATION), LLD_OK);
  EXPECT_EQ(device.GetStatusValue(), kStatusLocked);
  EXPECT_EQ(device.ReadState(), LLD_BOUNDARY_JOB);
  const std::vector<std::string> log = TakeLog();
  EXPECT_EQ(Calls(log, "DoCancel").size(), 1u);
  EXPECT_EQ(Calls(log, "StopScan").size(), 1u);
  EXPECT_FALSE(g_TavriumOEMScanner.IsPageInProgress());
  // Unlock and lock again: the next page scans whole.
  EXPECT_EQ(Control(device, LLD_CC_UNLOCK_SCANNER), LLD_OK);
  ASSERT_EQ(Lock(device, {0}), LLD_OK);
  device.UseWindow(Window(kAdf, kLine, 25));
  const std::vector<Chunk> next = ReadJob(device, 30 * kLine);
  EXPECT_EQ(Boundaries(next), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(next[0].data, SideBytes(1, 0, 25, kLine));
}

TEST_F(ScanRead, RefusedStatesChangeNothing) {
  WriteScript("Sides 25\n");
  struct Case {
    std::uint32_t status;
    LLDError error;
  };
  for (const Case& c : {Case{kStatusOpen, LLD_ERR_WRONG_SEQUENCE}, Case{kStatusCalibrating, LLD_ERR_WRONG_SEQUENCE}}) {
    SCOPED_TRACE(c.status);
    ScanDevice device;
    OpenLocked(device, Window(kAdf, kLine, 25));
    TakeLog();
    device.ForceStatus(c.status);
    const Chunk chunk = ReadOnce(device, 10 * kLine);
    EXPECT_EQ(chunk.result, c.error);
    EXPECT_EQ(device.GetStatusValue(), c.status);
    EXPECT_EQ(device.ReadState(), LLD_BOUNDARY_JOB);
    EXPECT_TRUE(TakeLog().empty());
    device.ForceStatus(kStatusLocked);
    device.CloseScanner();
  }
}

TEST_F(ScanRead, BufferSmallerThanALineIsRefusedAndTheJobGoesOn) {
  WriteScript("Sides 25\n");
  ScanDevice device;
  OpenLocked(device, Window(kAdf, kLine, 25));
  TakeLog();
  for (std::size_t capacity : {std::size_t{1}, std::size_t{kLine - 1}}) {
    const Chunk chunk = ReadOnce(device, capacity);
    EXPECT_EQ(chunk.result, LLD_ERR_INVALID_PARAMETER);
    EXPECT_EQ(chunk.bytes, 0u);
  }
  EXPECT_TRUE(TakeLog().empty());
  ASSERT_EQ(ReadOnce(device, 10 * kLine).boundary, LLD_BOUNDARY_IMAGE);
  EXPECT_EQ(ReadOnce(device, kLine - 1).result, LLD_ERR_INVALID_PARAMETER);
  EXPECT_EQ(device.GetStatusValue(), kStatusScanning);
  const std::vector<Chunk> rest = ReadJob(device, 10 * kLine);
  EXPECT_EQ(Boundaries(rest), (std::vector<std::uint32_t>{1, 6}));
  EXPECT_EQ(Joined(rest, 0, 2), SideBytes(0, 10, 15, kLine));
}

TEST_F(ScanRead, LargeBufferStillGetsChunksOfAtMostTheChunkSize) {
  constexpr std::uint32_t kWide = 1000;
  WriteScript("Sides 1500\n");
  ScanDevice device;
  OpenLocked(device, Window(kAdf, kWide, 1500));
  TakeLog();
  const std::vector<Chunk> chunks = ReadJob(device, 0x100000);
  EXPECT_EQ(Boundaries(chunks), (std::vector<std::uint32_t>{1, 1, 6}));
  std::size_t total = 0;
  for (const Chunk& chunk : chunks) {
    EXPECT_LE(chunk.bytes, 0x80000u);
    EXPECT_EQ(chunk.bytes % kWide, 0u);
    total += chunk.bytes;
  }
  EXPECT_EQ(total, 1500u * kWide);
  // The library is asked for a few whole lines at a time, so a slow
  // scanner's lines come on within a chunk.
  std::size_t asked = 0;
  for (const std::string& call : Calls(TakeLog(), "ReadScan ")) {
    const std::size_t count = std::stoul(call.substr(9));
    EXPECT_LE(count, lld::kReadPieceLines * kWide) << call;
    EXPECT_EQ(count % kWide, 0u) << call;
    asked += count;
  }
  EXPECT_EQ(asked, 1500u * kWide);
}

TEST_F(ScanRead, ExtraLinesDeliverExactlyTheLinesToDeliver) {
  // 50 lines to deliver; the scanner sends 20 more, which are read and dropped.
  WriteScript("Sides 70\n");
  ScanDevice device;
  OpenLocked(device, Window(kAdf, kLine, 50, kOverscanTop | kOverscanBottom, 10, 10));
  TakeLog();
  const std::vector<Chunk> chunks = ReadJob(device, 10 * kLine);
  EXPECT_EQ(Boundaries(chunks), (std::vector<std::uint32_t>{1, 1, 1, 1, 6}));
  EXPECT_EQ(Joined(chunks, 0, chunks.size()), SideBytes(0, 0, 50, kLine));
  EXPECT_EQ(Calls(TakeLog(), "ReadScanEx").size(), 7u);
  EXPECT_FALSE(g_TavriumOEMScanner.IsPageInProgress());
}

TEST_F(ScanRead, ShortSideEndsEarlyWithWholeLines) {
  WriteScript("Sides 17\n");
  ScanDevice device;
  OpenLocked(device, Window(kAdf, kLine, 25, kOverscanTop));
  const std::vector<Chunk> chunks = ReadJob(device, 10 * kLine);
  EXPECT_EQ(Boundaries(chunks), (std::vector<std::uint32_t>{1, 6}));
  EXPECT_EQ(Metas(chunks), (std::vector<std::string>{"p1 i1 Front o0 n10 e0", "p1 i1 Front o10 n7 e1"}));
  EXPECT_EQ(Joined(chunks, 0, 2), SideBytes(0, 0, 17, kLine));
}

// Length detection measures where a side's content ends; a side without a
// line brighter than the backing (a dark or flat gray sheet) is still a fed
// sheet: delivered whole, and the job goes on to the sheets behind it.
TEST_F(ScanRead, TrimMeasuresContentAndNeverDropsADarkPage) {
  WriteScript("Sides 30 30 30\nContentLines 18 0 30\n");
  ScanDevice device;
  OpenLocked(device, Window(kAdf, kLine, 30, kLengthDetection | kContinuous));
  const std::vector<Chunk> first = ReadPage(device, 10 * kLine);
  EXPECT_EQ(Boundaries(first), (std::vector<std::uint32_t>{1, 1, 3}));
  EXPECT_EQ(device.Job().dwFrontContentLines, 18u);
  EXPECT_EQ(device.Job().byFrontBackgroundLevel, 0x5A);
  // The second page is all background: its own content length is 0, not the
  // first page's, and its 30 lines still arrive as a page.
  const std::vector<Chunk> second = ReadPage(device, 10 * kLine);
  ASSERT_EQ(Boundaries(second), (std::vector<std::uint32_t>{1, 1, 3}));
  for (const Chunk& chunk : second) EXPECT_EQ(chunk.result, LLD_OK);
  EXPECT_EQ(device.Job().dwFrontContentLines, 0u);
  EXPECT_EQ(Joined(second, 0, second.size()), std::vector<std::uint8_t>(30 * kLine, FAKE_BACKGROUND_BYTE));
  const std::vector<Chunk> third = ReadPage(device, 10 * kLine);
  ASSERT_EQ(Boundaries(third), (std::vector<std::uint32_t>{1, 1, 3}));
  EXPECT_EQ(Joined(third, 0, third.size()), SideBytes(2, 0, 30, kLine));
  EXPECT_EQ(device.Job().dwFrontContentLines, 30u);
}

// With length detection the library ends a side with its sheet's last
// line (it cuts the backing read past the trailing edge before scaling):
// every line it gives reaches the caller, whatever the chunk size, also
// the lines of a sheet dark at its foot, and the content is only measured.
TEST_F(ScanRead, LengthDetectionDeliversEveryLineOfTheSheet) {
  const std::uint32_t contents[] = {18, 0, 30};
  for (std::uint32_t chunkLines : {3u, 10u, 64u}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunkLines) + " lines");
    WriteScript("Sides 30 30 30\nContentLines 18 0 30\n");
    ScanDevice device;
    OpenLocked(device, Window(kAdf, kLine, chunkLines == 64 ? 30 : 40, kLengthDetection | kContinuous));
    for (std::uint32_t p = 0; p < 3; ++p) {
      const std::vector<Chunk> chunks = ReadPage(device, chunkLines * kLine);
      ASSERT_FALSE(chunks.empty());
      EXPECT_EQ(chunks.back().boundary, LLD_BOUNDARY_PAGE);
      std::uint32_t offset = 0;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::uint32_t n = static_cast<std::uint32_t>(chunks[i].bytes / kLine);
        EXPECT_EQ(chunks[i].meta, "p" + std::to_string(p + 1) + " i" + std::to_string(p + 1) + " Front o" + std::to_string(offset) + " n" +
                                      std::to_string(n) + " e" + (i + 1 == chunks.size() ? "1" : "0"));
        offset += n;
      }
      EXPECT_EQ(offset, 30u);
      // The fake library's sheet is background below its content.
      std::vector<std::uint8_t> sheet = SideBytes(p, 0, contents[p], kLine);
      sheet.resize(30 * kLine, FAKE_BACKGROUND_BYTE);
      EXPECT_EQ(Joined(chunks, 0, chunks.size()), sheet);
      EXPECT_EQ(device.Job().dwFrontContentLines, contents[p]);
    }
  }
}

TEST_F(ScanRead, ContinuousFeederGivesPageBoundariesWhilePaperIsPresent) {
  WriteScript("Sides 25\n");
  ScanDevice device;
  OpenLocked(device, Window(kAdf, kLine, 25, kContinuous));
  const std::vector<Chunk> first = ReadPage(device, 30 * kLine);
  ASSERT_EQ(Boundaries(first), (std::vector<std::uint32_t>{3}));
  // The page counter feeds the metadata's page numbers across the job.
  const Chunk second = ReadOnce(device, 30 * kLine);
  EXPECT_EQ(second.meta, "p2 i2 Front o0 n25 e1");
  EXPECT_EQ(second.data, SideBytes(1, 0, 25, kLine));
}

// The stored description with a flatbed ahead of the feeder, the feeder of
// the type given: as "Feeder" (this model's) it does not pair with the
// flatbed, so the feeder-ready rules choose between them; as "ADF" the two
// are two kinds of source.
ResourceModule FeederAndFlatbed(const std::string& feederType) {
  static std::map<std::string, std::pair<std::vector<std::uint8_t>, std::array<XmlResource, 1>>> made;
  auto [it, added] = made.try_emplace(feederType);
  if (added) {
    std::string text = DescriptionText();
    const std::size_t feeder = text.find("<Item Name=\"DocumentSource\"");
    EXPECT_NE(feeder, std::string::npos);
    const std::size_t end = text.find("</DocumentSources>", feeder);
    std::string flatbed = text.substr(feeder, text.rfind("</Item>", end) + 7 - feeder);
    const std::string type = "Type=\"Feeder\"";
    text.replace(text.find(type, feeder), type.size(), "Type=\"" + feederType + "\"");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"ID=\"Feeder\"", "ID=\"Flatbed\""},
                                   {type, "Type=\"Flatbed\""}}) {
      flatbed.replace(flatbed.find(from), from.size(), to);
    }
    it->second.first = Utf16Resource(text.insert(feeder, flatbed));
    it->second.second = {XmlResource{kSupportedSettingsResource, it->second.first}};
  }
  return it->second.second;
}

// Feeder ready (paper and the ready state) at the job's start: the feeder
// scans, and a page with paper still there ends with "more may follow"; once
// it runs out, the job goes on with the flatbed. Paper without the ready
// state scans the flatbed; no paper at all is no paper.
TEST_F(ScanRead, FeederReadyAndSourceKindsChooseBetweenTheFeederAndAFlatbed) {
  struct Case {
    const char* feederType;
    const char* script;
    std::vector<std::uint32_t> boundaries;
    std::vector<std::string> windows;
  };
  const std::string feeder = "SetScanParameter method=1 background=20";
  const std::string flatbed = "SetScanParameter method=0 background=0";
  const Case cases[] = {
      {"Feeder", "ADFStatus 0x21\n", {3}, {feeder}},
      {"Feeder", "ADFStatusSequence 0x21 0x20 0x21\n", {3, 6}, {feeder, flatbed}},
      {"Feeder", "ADFStatus 1\n", {6}, {flatbed}},
      {"Feeder", "ADFStatus 0\n", {6}, {}},
      // Two kinds: paper means the feeder, page by page; none, the flatbed.
      {"ADF", "ADFStatus 0x21\n", {6}, {feeder}},
      {"ADF", "ADFStatus 0\n", {6}, {flatbed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.feederType) + ": " + c.script);
    WriteScript(std::string("Sides 25 25\n") + c.script);
    ScanDevice device(FeederAndFlatbed(c.feederType));
    ASSERT_EQ(device.OpenScanner(), LLD_OK);
    ASSERT_EQ(Lock(device, {0}), LLD_OK);
    device.UseWindows(Window(kAdf, kLine, 25), Window(0, kLine, 25));
    TakeLog();
    const std::vector<Chunk> chunks = ReadUntil(device, 30 * kLine, c.boundaries.back());
    EXPECT_EQ(Boundaries(chunks), c.boundaries);
    EXPECT_EQ(chunks.back().result, c.windows.empty() ? LLD_ERR_NO_PAPER : LLD_OK);
    EXPECT_EQ(Calls(TakeLog(), "SetScanParameter"), c.windows);
  }
}

}  // namespace
}  // namespace lld::testing
