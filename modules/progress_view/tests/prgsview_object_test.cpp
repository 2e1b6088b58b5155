// CMRVPrgsView behind a scripted source, with its worker on a real thread:
// whole pages in order, back-pressure on a slow client, release while the
// worker is busy, a failing source, the pipeline rules of Produce, and
// malformed blocks.
#include "modules/progress_view/prgsview_object.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/memmgr/memmgr_objects.h"
#include "modules/progress_view/block_copy.h"
#include "modules/progress_view/tests/preview_fixtures.h"
#include "platform/com/class_registry.h"
#include "platform/com/stream.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/bstr.h"

namespace progress_view::testing {
namespace {

using namespace platform;

class PrgsViewTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    ComPtr<IUnknown> factory;
    ASSERT_EQ(memmgr::get_class_object(memmgr::CLSID_PipelineDataObject, IUnknown::kIid, factory.put_void()), S_OK);
    ASSERT_EQ(CoRegisterClassObject(memmgr::CLSID_PipelineDataObject, factory.get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  void TearDown() override { CoRevokeClassObject(cookie_); }

  // A view configured behind `source`, reporting to `client`.
  ComPtr<CMRVPrgsView> View(ScriptedSource* source, RecordingClient* client, PrgsViewLimits limits = {}) {
    ComPtr<CMRVPrgsView> view = make_com_object<CMRVPrgsView>(limits);
    EXPECT_EQ(view->Configure(7, source, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(view->SetCallback(client), S_OK);
    return view;
  }

  std::uint32_t cookie_ = 0;
};

// Produce until the source has given its whole script.
void ProduceAll(CMRVPrgsView* view, ScriptedSource* source, std::uint64_t blockSize = 4096, std::uint32_t blocks = 2) {
  while (!source->Done()) {
    ComPtr<memmgr::IRasterBlocks> payload = Payload(blockSize, blocks);
    ASSERT_EQ(view->Produce(payload.get()), S_OK);
  }
}

// The rows of a page side as the script wrote them, one block after another.
std::vector<std::uint8_t> ExpectedRows(const std::vector<ScriptBlock>& script, int page) {
  std::vector<std::uint8_t> rows;
  for (const ScriptBlock& b : script) {
    if (b.page != page) continue;
    for (std::size_t k = 0; k < static_cast<std::size_t>(b.bytesPerLine) * b.lines; ++k) rows.push_back(Pattern(b, k));
  }
  return rows;
}

void ExpectWholePages(RecordingClient& client, const std::vector<ScriptBlock>& script, int pages) {
  std::vector<RecordingClient::Page> streams = client.Pages();
  ASSERT_EQ(streams.size(), static_cast<std::size_t>(pages));
  for (int page = 1; page <= pages; ++page) {
    Bmp bmp = ReadBmp(stream_contents(streams[page - 1].front.get()));
    ASSERT_TRUE(bmp.valid) << "page " << page;
    const std::vector<std::uint8_t> rows = ExpectedRows(script, page);
    EXPECT_EQ(bmp.pixels, rows) << "page " << page;
    EXPECT_EQ(static_cast<std::size_t>(-bmp.height) * 48, rows.size());
  }
  // Progress in the order the blocks were scanned.
  std::vector<ProgressCall> progress = client.Progress();
  ASSERT_EQ(progress.size(), script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    EXPECT_EQ(progress[i].page, script[i].page);
    EXPECT_EQ(progress[i].offset, script[i].lineOffset);
    EXPECT_EQ(progress[i].end, script[i].boundary);
  }
}

TEST_F(PrgsViewTest, PagesComeOutWholeAndInOrder) {
  const std::vector<ScriptBlock> script = Pages(4, 3, 5);
  auto source = make_com_object<ScriptedSource>(script);
  auto client = make_com_object<RecordingClient>();
  ComPtr<CMRVPrgsView> view = View(source.get(), client.get());
  ProduceAll(view.get(), source.get());
  view.reset();  // the release lets the worker write what is queued, then joins it
  ExpectWholePages(*client, script, 4);
}

// A client that also asks for each side's end; the rest goes to a recording
// client of the plain kind.
class SideRecordingClient final
    : public ComObject<SideRecordingClient, _IMRVPrgsViewCallback, _IMRVPrgsViewSideCallback> {
 public:
  HRESULT SetPageDimensions(std::int32_t lWidth, std::int32_t lHeight, std::int32_t lXDPI, std::int32_t lYDPI,
                            std::int32_t lDuplex, std::int32_t lBitsPerPixel, std::int32_t lBytesPerLine,
                            std::int32_t lPixelGender) noexcept override {
    return inner->SetPageDimensions(lWidth, lHeight, lXDPI, lYDPI, lDuplex, lBitsPerPixel, lBytesPerLine,
                                    lPixelGender);
  }
  HRESULT GetPageStreams(IStream** pFrontStream, IStream** pBackStream) noexcept override {
    return inner->GetPageStreams(pFrontStream, pBackStream);
  }
  HRESULT SendProgress(std::int32_t lPage, std::int32_t lSide, std::int32_t lNumberOfLines, std::int32_t lLineOffset,
                       std::int32_t lEndImage) noexcept override {
    return inner->SendProgress(lPage, lSide, lNumberOfLines, lLineOffset, lEndImage);
  }
  HRESULT SideEnded(std::int32_t lPage, std::int32_t lSide, std::int32_t lFacts) noexcept override {
    std::lock_guard<std::mutex> hold(mutex_);
    ends_.push_back({lPage, lSide, lFacts});
    return S_OK;
  }
  std::vector<std::array<int, 3>> Ends() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return ends_;
  }
  const ComPtr<RecordingClient> inner = make_com_object<RecordingClient>();

 private:
  mutable std::mutex mutex_;
  std::vector<std::array<int, 3>> ends_;
};

// A client that asks for more hears each side's end, with the mark of a side
// its last block's result says was cut; the pages come out as they would.
TEST_F(PrgsViewTest, AClientAskingForSideEndsHearsWhichSideWasCut) {
  std::vector<ScriptBlock> script = Pages(3, 2, 4);
  script[3].result = "<Result><EstimateLength>100</EstimateLength><PageWasCut/></Result>";
  auto source = make_com_object<ScriptedSource>(script);
  auto client = make_com_object<SideRecordingClient>();
  ComPtr<CMRVPrgsView> view = make_com_object<CMRVPrgsView>(PrgsViewLimits{});
  ASSERT_EQ(view->Configure(7, source.get(), nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(view->SetCallback(client.get()), S_OK);
  ProduceAll(view.get(), source.get());
  view.reset();
  EXPECT_EQ(client->Ends(), (std::vector<std::array<int, 3>>{{1, 0, 0}, {2, 0, kSideWasCut}, {3, 0, 0}}));
  ExpectWholePages(*client->inner, script, 3);
}

TEST_F(PrgsViewTest, ASlowClientHoldsTheProducerBackAndLosesNothing) {
  const std::vector<ScriptBlock> script = Pages(3, 4, 5);
  auto source = make_com_object<ScriptedSource>(script);
  auto client = make_com_object<RecordingClient>();
  // Room for one block copy: the producer waits for the client at every block.
  ComPtr<CMRVPrgsView> view = View(source.get(), client.get(), {.queueBytes = 48 * 5, .endTimeoutMs = 10000});
  std::atomic<std::size_t> mostQueued{0};
  // The release waits for the worker, so the hook may use the view throughout.
  CMRVPrgsView* raw = view.get();
  client->onProgress = [&mostQueued, raw] { mostQueued = std::max<std::size_t>(mostQueued, raw->QueuedItems()); };
  client->CloseGate();
  std::atomic<bool> produced{false};
  std::thread producer([&] {
    ProduceAll(view.get(), source.get());
    produced = true;
  });
  client->WaitForProgressCalls(1);
  // The worker is held in its first block; the rest can't all be queued.
  EXPECT_FALSE(produced);
  client->OpenGate();
  producer.join();
  view.reset();
  EXPECT_LE(mostQueued.load(), 1u);
  ExpectWholePages(*client, script, 3);
}

TEST_F(PrgsViewTest, ReleaseMidPageWaitsForTheWorkerAndLetsGoOfTheClient) {
  const std::vector<ScriptBlock> script = Pages(1, 4, 5);
  auto source = make_com_object<ScriptedSource>(script);
  auto client = make_com_object<RecordingClient>();
  std::shared_ptr<RecordingClient::Released> released = client->released;
  ComPtr<CMRVPrgsView> view = View(source.get(), client.get());
  ComPtr<memmgr::IRasterBlocks> payload = Payload(4096, 2);
  client->CloseGate();
  ASSERT_EQ(view->Produce(payload.get()), S_OK);  // half a page
  client->WaitForProgressCalls(1);
  RecordingClient* raw = client.get();
  client.reset();  // the view holds the client now
  std::atomic<bool> releasedView{false};
  std::thread releaser([&] {
    view.reset();
    releasedView = true;
  });
  raw->OpenGate();
  releaser.join();
  // The worker ended before the release returned, and took the client with it.
  EXPECT_TRUE(releasedView);
  released->Wait();
}

TEST_F(PrgsViewTest, AWorkerStuckInTheClientOutlivesTheReleaseSafely) {
  const std::vector<ScriptBlock> script = Pages(1, 2, 5);
  auto source = make_com_object<ScriptedSource>(script);
  auto client = make_com_object<RecordingClient>();
  std::shared_ptr<RecordingClient::Released> released = client->released;
  ComPtr<CMRVPrgsView> view = View(source.get(), client.get(), {.queueBytes = 1 << 20, .endTimeoutMs = 1});
  client->CloseGate();
  ProduceAll(view.get(), source.get());
  client->WaitForProgressCalls(1);
  RecordingClient* raw = client.get();
  client.reset();
  view.reset();  // gives up waiting: the worker keeps what it uses
  EXPECT_TRUE(ModuleUsage().in_use());
  EXPECT_EQ(raw->Progress().size(), 1u);
  raw->OpenGate();
  released->Wait();  // the worker let go of the client as it ended
}

TEST_F(PrgsViewTest, ASourceFailingMidPageEndsWithItsErrorAndAValidPartialImage) {
  const std::vector<ScriptBlock> script = Pages(2, 4, 5);
  auto source = make_com_object<ScriptedSource>(script, 4);
  auto client = make_com_object<RecordingClient>();
  ComPtr<CMRVPrgsView> view = View(source.get(), client.get());
  for (int call = 1; call <= 3; ++call) {
    ComPtr<memmgr::IRasterBlocks> payload = Payload(4096, 2);
    ASSERT_EQ(view->Produce(payload.get()), S_OK);
  }
  ComPtr<memmgr::IRasterBlocks> payload = Payload(4096, 2);
  EXPECT_EQ(view->Produce(payload.get()), E_FAIL);
  view.reset();
  std::vector<RecordingClient::Page> pages = client->Pages();
  ASSERT_EQ(pages.size(), 2u);
  Bmp second = ReadBmp(stream_contents(pages[1].front.get()));
  ASSERT_TRUE(second.valid);
  EXPECT_EQ(second.height, -10);  // the two blocks that came
  EXPECT_EQ(client->Progress().size(), 6u);
}

TEST_F(PrgsViewTest, ProduceFollowsThePayloadsBoundaries) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> boundaries;
    std::size_t queued;
  };
  const Case cases[] = {
      {"page end in the first block stops there", {3, 1, 1}, 1},
      {"level 1 queues every block", {1, 1, 1}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptBlock> script(c.boundaries.size());
    for (std::size_t i = 0; i < script.size(); ++i) script[i].boundary = c.boundaries[i];
    // The source stops at a page end itself; a level-1 payload fills all blocks.
    auto source = make_com_object<ScriptedSource>(script);
    auto client = make_com_object<RecordingClient>();
    client->CloseGate();
    ComPtr<CMRVPrgsView> view = View(source.get(), client.get());
    ComPtr<memmgr::IRasterBlocks> payload = Payload(4096, 3);
    ASSERT_EQ(view->Produce(payload.get()), S_OK);
    client->WaitForProgressCalls(1);
    EXPECT_EQ(view->QueuedItems() + 1, c.queued);
    client->OpenGate();
    view.reset();
    EXPECT_EQ(client->Progress().size(), c.queued);
  }
}

TEST_F(PrgsViewTest, AnEmptyBlockIsQueuedAndKeepsAPageEnd) {
  std::vector<ScriptBlock> script = Pages(2, 2, 5);
  script[1].dataBytes = 0;  // page 1 ends with an empty block
  script[1].lines = 0;
  auto source = make_com_object<ScriptedSource>(script);
  auto client = make_com_object<RecordingClient>();
  ComPtr<CMRVPrgsView> view = View(source.get(), client.get());
  ProduceAll(view.get(), source.get());
  view.reset();
  std::vector<ProgressCall> progress = client->Progress();
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[1].end, 3);
  // Two pages, two images: the second page did not run on into the first.
  std::vector<RecordingClient::Page> pages = client->Pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(ReadBmp(stream_contents(pages[0].front.get())).height, -5);
  EXPECT_EQ(ReadBmp(stream_contents(pages[1].front.get())).height, -10);
}

TEST_F(PrgsViewTest, AClientLeavingAndComingBackDuringAScanIsSafe) {
  const std::vector<ScriptBlock> script = Pages(6, 3, 4);
  auto source = make_com_object<ScriptedSource>(script);
  auto client = make_com_object<RecordingClient>();
  std::shared_ptr<RecordingClient::Released> released = client->released;
  ComPtr<CMRVPrgsView> view = View(source.get(), client.get(), {.queueBytes = 48 * 4, .endTimeoutMs = 10000});
  const std::string settings =
      "<Settings><Item Name='DocumentSource' ID='Feeder'><Item Name='ImageSource' ID='Front1'>"
      "<Item Name='Stream' ID='Color1' Type='Color'><ImageQuality><Brightness><Range><Value>150</Value></Range>"
      "</Brightness></ImageQuality></Item></Item></Item></Settings>";
  std::thread producer([&] {
    // The pipeline's own thread also changes the settings between payloads.
    while (!source->Done()) {
      ComPtr<memmgr::IRasterBlocks> payload = Payload(4096, 2);
      ASSERT_EQ(view->Produce(payload.get()), S_OK);
      ASSERT_EQ(view->Configure(7, source.get(), nullptr, nullptr, Bstr::from_utf8(settings)->get()), S_OK);
    }
  });
  // The client's own thread lets go and comes back while pages flow.
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(view->SetCallback(round % 2 == 0 ? nullptr : client.get()), S_OK);
  }
  producer.join();
  client.reset();
  view.reset();
  released->Wait();
}

TEST_F(PrgsViewTest, AClientWhoseCallsFailStillHearsOfEveryBlock) {
  const std::vector<ScriptBlock> script = Pages(3, 2, 4);
  auto source = make_com_object<ScriptedSource>(script);
  auto client = make_com_object<RecordingClient>();
  client->failing = true;
  ComPtr<CMRVPrgsView> view = View(source.get(), client.get());
  ProduceAll(view.get(), source.get());
  view.reset();
  EXPECT_TRUE(client->Pages().empty());
  EXPECT_EQ(client->Progress().size(), script.size());
  EXPECT_EQ(client->Dimensions().size(), 3u) << "each page is set up again";
}

TEST_F(PrgsViewTest, PipelineRules) {
  auto client = make_com_object<RecordingClient>();
  ComPtr<CMRVPrgsView> view = make_com_object<CMRVPrgsView>();
  ComPtr<memmgr::IRasterBlocks> payload = Payload(4096, 2);
  // Without a precursor there is nothing to pass on.
  EXPECT_EQ(view->Produce(payload.get()), E_FAIL);
  for (std::int32_t code : {0, 14, -1, 0x7FFFFFFF}) {
    EXPECT_EQ(view->Control(code, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  }
  // A precursor's failure comes back unchanged and nothing is queued.
  auto failing = make_com_object<ScriptedSource>(Pages(1, 1, 1), 1);
  ASSERT_EQ(view->Configure(1, failing.get(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(view->Produce(payload.get()), E_FAIL);
  EXPECT_EQ(view->QueuedItems(), 0u);
  // A payload that is no raster blocks is refused after the precursor ran.
  auto source = make_com_object<ScriptedSource>(Pages(1, 1, 1));
  ASSERT_EQ(view->Configure(1, source.get(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(view->Produce(client.get()), E_INVALIDARG);
  // IDispatch is the module interface.
  ComPtr<IUnknown> dispatch, module;
  ASSERT_EQ(view->QueryInterface(inproc_hal::IID_IDispatch, dispatch.put_void()), S_OK);
  ASSERT_EQ(view->QueryInterface(IMRVModule::kIid, module.put_void()), S_OK);
  EXPECT_EQ(dispatch.get(), module.get());
  // The callback is held once and let go when cleared.
  std::shared_ptr<RecordingClient::Released> released = client->released;
  ASSERT_EQ(view->SetCallback(client.get()), S_OK);
  ASSERT_EQ(view->SetCallback(client.get()), S_OK);
  client.reset();
  ASSERT_EQ(view->SetCallback(nullptr), S_OK);
  released->Wait();
}

TEST_F(PrgsViewTest, MalformedBlocksAreRejectedCleanly) {
  struct Case {
    const char* name;
    ScriptBlock block;
  };
  auto block = [](auto change) {
    ScriptBlock b;
    b.boundary = 6;
    change(b);
    return b;
  };
  const Case cases[] = {
      {"zero-size page", block([](ScriptBlock& b) { b.width = 0, b.bytesPerLine = 0, b.lines = 0, b.dataBytes = 0; })},
      {"no lines but data", block([](ScriptBlock& b) { b.lines = 0, b.dataBytes = 96; })},
      {"huge width, short line", block([](ScriptBlock& b) { b.width = 0x7FFFFFFF; })},
      {"huge line", block([](ScriptBlock& b) { b.width = 0x2AAAAAAA, b.bytesPerLine = 0x7FFFFFFE, b.dataBytes = 96; })},
      {"lines beyond the data", block([](ScriptBlock& b) { b.lines = 0x7FFFFFFF, b.dataBytes = 96; })},
      {"negative counts", block([](ScriptBlock& b) { b.lines = -5, b.lineOffset = -0x7FFFFFFF, b.dataBytes = 96; })},
      {"unknown depth", block([](ScriptBlock& b) { b.bitsPerPixel = 13; })},
      {"two-sided beyond the data", block([](ScriptBlock& b) { b.side = 2, b.linesPerSide = 0x40000000, b.dataBytes = 96; })},
      {"data beyond the block", block([](ScriptBlock& b) { b.dataBytes = 1 << 20; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = make_com_object<ScriptedSource>(std::vector<ScriptBlock>{c.block});
    auto client = make_com_object<RecordingClient>();
    ComPtr<CMRVPrgsView> view = View(source.get(), client.get());
    ComPtr<memmgr::IRasterBlocks> payload = Payload(4096, 1);
    EXPECT_EQ(view->Produce(payload.get()), S_OK);
    view.reset();
    // Reported (a two-sided block per side), and no image holds more than
    // the block's 4096 bytes.
    EXPECT_EQ(client->Progress().size(), c.block.side == 2 ? 2u : 1u);
    for (const RecordingClient::Page& page : client->Pages()) {
      EXPECT_LE(stream_contents(page.front.get()).size(), 54u + 1024u + 4096u);
      EXPECT_LE(stream_contents(page.back.get()).size(), 54u + 1024u + 4096u);
    }
  }
}

TEST(SelectBlockResult, TakesTheBlocksLastResultThatReportsNoFailure) {
  struct Case {
    const char* xml;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"<Result><Page>1</Page></Result>", "<Result><Page>1</Page></Result>"},
      {"<Operation><Result><Page>1</Page></Result><Result><Page>2</Page></Result></Operation>",
       "<Result><Page>2</Page></Result>"},
      {"<Operation><Result><Page>1</Page></Result><Result><ErrorCode>32768</ErrorCode></Result></Operation>",
       "<Result><Page>1</Page></Result>"},
      {"<Operation><Result><ErrorCode>0</ErrorCode><Page>3</Page></Result></Operation>",
       "<Result><ErrorCode>0</ErrorCode><Page>3</Page></Result>"},
      {"<Operation><Result><ErrorCode>5</ErrorCode></Result></Operation>", std::nullopt},
      {"<Operation></Operation>", std::nullopt},
      {"<Result><ErrorCode>7</ErrorCode><Page>1</Page></Result>", std::nullopt},
      {"<Operation><Result><Page>1</Page></Result><Result><ErrorCode> -2 </ErrorCode></Result></Operation>",
       "<Result><Page>1</Page></Result>"},
      {"<Operation><Result><Page>1</Page><Inner><ErrorCode>9</ErrorCode></Inner></Result></Operation>",
       "<Result><Page>1</Page><Inner><ErrorCode>9</ErrorCode></Inner></Result>"},
      {"<Operation><Group><Result><Page>1</Page></Result></Group></Operation>", std::nullopt},
      {"<Other><Result><Page>1</Page></Result></Other>", std::nullopt},
      {"<Operation xmlns=\"urn:x\"><Result><Page>1</Page></Result></Operation>", std::nullopt},
      {"<Operation><Result a=\"1\"><Line/></Result><Note/></Operation>", "<Result a=\"1\"><Line/></Result>"},
      {"<Operation><Result>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(SelectBlockResult(c.xml), c.result);
  }
}

}  // namespace
}  // namespace progress_view::testing
