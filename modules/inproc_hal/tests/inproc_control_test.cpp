// The module against a fake HAL registered in this process: control 0, the
// binding, the code and lock rules, Configure and Produce with metadata.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "hal/interface/mrvhal_codes.h"
#include "modules/inproc_hal/bstr_utf8.h"
#include "modules/inproc_hal/inproc_coclass.h"
#include "modules/inproc_hal/tests/fake_hal.h"
#include "platform/com/class_registry.h"
#include "platform/modules/module_loader.h"
#include "platform/process/process.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace inproc_hal::testing {
namespace {

using namespace platform;

constexpr const char* kMemMgrPath = "C:\\Program Files\\Common Files\\Kestrelon\\MRVMemMgr.dll";
// The line breaks and the tab around the id are deliberate: each bind with this text also shows
// that white space there is accepted.
const std::string kConnectXml = "<HAL_CLSID>\n\t{A4C31911-82B8-4174-AA79-307F7227F1C7}\n</HAL_CLSID>";

// Members are destroyed in reverse order, so record_ must stay declared before registration_,
// whose factory points into it.
class InProcModule : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    platform::testing::install_file(root(), DUNE9X_MEMMGR_MODULE, kMemMgrPath);
    // The memory manager is loaded and registered before the module is made, because Configure,
    // the payloads and the fake's Read all create its classes by id.
    memmgr_ = Library::load(kMemMgrPath);
    ASSERT_TRUE(memmgr_);
    auto* register_server = memmgr_->function<DllRegisterServerFunction>("DllRegisterServer");
    ASSERT_TRUE(register_server != nullptr && register_server() == S_OK);
    module_ = make_com_object<CMRVHALDUNE9XInProc>();
  }
  void TearDown() override {
    // The module lets go of its HAL and its buffer first; objects still alive would keep their
    // library from being unloaded by the next line.
    module_.reset();
    CoFreeUnusedLibraries();
  }
  // Passes real, empty variants for both buffers, since the module answers null arguments with
  // E_FAIL. null_buf_in leaves out the input one to test just that.
  HRESULT Control(std::uint32_t lCC, const std::string& xml_in = "", std::string* out = nullptr,
                  bool null_buf_in = false) {
    Bstr in = xml_in.empty() ? Bstr() : Bstr::from_utf8(xml_in).value();
    Bstr answer;
    Variant buf_in, buf_out;
    HRESULT hr = module_->Control(static_cast<std::int32_t>(lCC), in.get(), answer.put(),
                                  null_buf_in ? nullptr : buf_in.get(), buf_out.get());
    if (out != nullptr) *out = answer.to_utf8().value_or("");
    return hr;
  }
  // Filters the copy that Calls() makes under the record's mutex, in the order the calls arrived.
  std::vector<HalCall> CallsOf(const char* method) {
    std::vector<HalCall> out;
    for (const HalCall& call : record_.Calls()) {
      if (call.method == method) out.push_back(call);
    }
    return out;
  }

  HalRecord record_;
  FakeHalRegistration registration_{record_};
  std::optional<Library> memmgr_;
  ComPtr<CMRVHALDUNE9XInProc> module_;
};

TEST_F(InProcModule, ControlZeroListsTheTenHalClassesWithoutAHal) {
  std::string list;
  ASSERT_EQ(Control(hal::MRVHAL_CC_GET_SCANNERS, "", &list), S_OK);
  // The answer is compared character for character, the 31 spaces before each entry and before the
  // closing tag included.
  const std::string blanks(31, ' ');
  EXPECT_EQ(list, "<HALIDList ScannerModel=\"DUNE9X\">" + blanks +
                      "<HALGUID ID=\"0\">{A4C31911-82B8-4174-AA79-307F7227F1C7}</HALGUID>" + blanks +
                      "<HALGUID ID=\"1\">{6C397DEB-9E2A-4C68-B391-F26B6B55B897}</HALGUID>" + blanks +
                      "<HALGUID ID=\"2\">{48E052FB-C070-4831-9507-4C7BF4E71EE9}</HALGUID>" + blanks +
                      "<HALGUID ID=\"3\">{3FDCDC91-C327-4D89-AFFD-37335E8A4EAB}</HALGUID>" + blanks +
                      "<HALGUID ID=\"4\">{5C391E69-3D21-4002-B141-F9BCA2CDE7AE}</HALGUID>" + blanks +
                      "<HALGUID ID=\"5\">{F0CE0AFD-87F0-4378-97C7-9E81186336AB}</HALGUID>" + blanks +
                      "<HALGUID ID=\"6\">{74B0C001-4905-4C57-82EC-E46618447718}</HALGUID>" + blanks +
                      "<HALGUID ID=\"7\">{E7AC5FA4-C2B0-45ED-B44C-8565B959526C}</HALGUID>" + blanks +
                      "<HALGUID ID=\"8\">{D2B10131-726F-4916-98E4-ADB229CA70A8}</HALGUID>" + blanks +
                      "<HALGUID ID=\"9\">{34CE469B-4762-4521-AE4C-28DC6AD31358}</HALGUID>" + blanks +
                      "</HALIDList>");
  // The fake is registered and would have recorded a call, so an empty record shows that the
  // module answers code 0 by itself.
  EXPECT_TRUE(record_.Calls().empty());
}

TEST_F(InProcModule, BindsOnceAndStatesItsProcessIdOnce) {
  ASSERT_EQ(Control(hal::MRVHAL_CC_CONNECT, kConnectXml), S_OK);
  // A second connect, even naming another HAL, goes to the first one.
  ASSERT_EQ(Control(hal::MRVHAL_CC_CONNECT, "<HAL_CLSID>{6C397DEB-9E2A-4C68-B391-F26B6B55B897}</HAL_CLSID>"), S_OK);
  // Two connects leave three calls: the process id once, while binding, then each connect passed
  // on. The second class id is not registered here, so S_OK for it can come only from the HAL
  // already bound.
  const std::vector<HalCall> calls = CallsOf("Control");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].code, static_cast<std::int32_t>(hal::MRVHAL_CC_SET_PROCESS_ID));
  EXPECT_EQ(calls[0].value, static_cast<std::uint32_t>(current_process_id()));
  EXPECT_EQ(calls[1].code, static_cast<std::int32_t>(hal::MRVHAL_CC_CONNECT));
  // The request reaches the HAL unchanged, white space included.
  EXPECT_EQ(calls[1].text, kConnectXml);
  EXPECT_EQ(calls[2].code, static_cast<std::int32_t>(hal::MRVHAL_CC_CONNECT));
  EXPECT_EQ(record_.objects_created, 1);
}

TEST_F(InProcModule, AFailedProcessIdLeavesTheModuleUnboundForTheNextConnect) {
  record_.script.set_process_id = E_FAIL;
  EXPECT_EQ(Control(hal::MRVHAL_CC_CONNECT, kConnectXml), E_FAIL);
  EXPECT_EQ(Control(hal::MRVHAL_CC_STATUS), E_NOTIMPL) << "still unbound";
  record_.script.set_process_id = S_OK;
  EXPECT_EQ(Control(hal::MRVHAL_CC_CONNECT, kConnectXml), S_OK);
  EXPECT_EQ(CallsOf("Control").size(), 3u);  // 35 refused, then 35 and 14
  // The object that refused the process id was dropped, and the retry made a new one instead of
  // using it again.
  EXPECT_EQ(record_.objects_created, 2);
}

TEST_F(InProcModule, TwoThreadsConnectingAtOnceMakeOneHal) {
  std::latch both(2);
  auto connect = [&] {
    // The latch releases both threads together, so that they meet on the unbound module. Without
    // it the first could be done before the second starts, and the test would pass with no race at
    // all.
    both.arrive_and_wait();
    EXPECT_EQ(Control(hal::MRVHAL_CC_CONNECT, kConnectXml), S_OK);
  };
  std::thread a(connect), b(connect);
  a.join();
  b.join();
  EXPECT_EQ(record_.objects_created, 1);
  EXPECT_EQ(CallsOf("Control").size(), 3u);  // one 35, two 14
}

TEST_F(InProcModule, CodeRulesBeforeAndAfterBinding) {
  // unbound and bound are the results expected before and after a connect, and forwarded tells
  // whether the bound module passes the word on. The process-id code stays refused even when
  // bound: the module sends it by itself while binding.
  const struct {
    std::uint32_t lCC;
    HRESULT unbound;
    HRESULT bound;
    bool forwarded;
  } cases[] = {
      {hal::MRVHAL_CC_STATUS, E_NOTIMPL, S_OK, true},
      {hal::MRVHAL_CC_SET_CURRENT, E_NOTIMPL, S_OK, true},
      {hal::MRVHAL_CC_DISCONNECT, E_NOTIMPL, S_OK, true},
      {hal::MRVHAL_CC_ENABLE_BUTTON_THREAD, E_NOTIMPL, S_OK, true},
      {hal::MRVHAL_CC_SET_PROCESS_ID, E_NOTIMPL, E_NOTIMPL, false},
      {0xFF, E_NOTIMPL, E_NOTIMPL, false},
      {0x80000005, E_FAIL, S_OK, true},           // non-standard: needs a HAL
      {0xC0000005, E_NOTIMPL, E_NOTIMPL, false},  // non-standard with bit 30
      {0x00120003, E_NOTIMPL, S_OK, true},        // a value in bits 8-23
  };
  // The unbound pass has to come first, because the connect in the second pass binds the module
  // for the rest of the test.
  for (bool bound : {false, true}) {
    if (bound) {
      ASSERT_EQ(Control(hal::MRVHAL_CC_CONNECT, kConnectXml), S_OK);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.lCC << (bound ? " bound" : " unbound"));
      // Counted anew for each case, after the connect, so the two calls made by binding do not
      // disturb the difference.
      const std::size_t before = CallsOf("Control").size();
      EXPECT_EQ(Control(c.lCC), bound ? c.bound : c.unbound);
      const std::size_t after = CallsOf("Control").size();
      // A refused word must not reach the HAL at all; the result alone would not show whether the
      // module or the HAL had said no.
      EXPECT_EQ(after - before, bound && c.forwarded ? 1u : 0u);
    }
  }
  // Null arguments are refused even for code 0.
  EXPECT_EQ(Control(hal::MRVHAL_CC_GET_SCANNERS, "", nullptr, true), E_FAIL);
}

TEST_F(InProcModule, MalformedConnectRequestsBindNothing) {
  // In turn: no request, a tag never closed, an id without braces, an id one digit short in its
  // last group, and text that is no XML.
  for (const char* xml : {"", "<HAL_CLSID>", "<HAL_CLSID>A4C31911-82B8-4174-AA79-307F7227F1C7</HAL_CLSID>",
                          "<HAL_CLSID>{A4C31911-82B8-4174-AA79-307F7227F1C}</HAL_CLSID>", "not xml"}) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(Control(hal::MRVHAL_CC_CONNECT, xml), E_FAIL);
  }
  // The module has to refuse before it creates anything, not create a HAL and then drop it.
  EXPECT_EQ(record_.objects_created, 0);
}

TEST_F(InProcModule, LockRules) {
  std::int32_t status = -1;
  Bstr raster(u"R"), meta(u"None");
  // Nothing is bound yet, and still bad arguments give E_INVALIDARG: they are checked before the
  // missing HAL, which only the third call gets to report as E_NOTIMPL.
  EXPECT_EQ(module_->LockScanner(0, &status, 100), E_INVALIDARG);
  EXPECT_EQ(module_->LockScanner(1234, nullptr, 100), E_INVALIDARG);
  EXPECT_EQ(module_->LockScanner(1234, &status, 100), E_NOTIMPL);
  EXPECT_EQ(module_->UnlockScanner(&status), E_FAIL);
  // 3 is a boundary the module itself uses in Produce, so the answer here is about the lock and
  // not about the boundary.
  EXPECT_EQ(module_->Read(raster.get(), meta.get(), 3), hal::kHalNotLocked);
  ASSERT_EQ(Control(hal::MRVHAL_CC_CONNECT, kConnectXml), S_OK);
  // A refused lock still lets Read and Unlock through to the HAL.
  record_.script.lock = hal::kHalBusy;
  EXPECT_EQ(module_->LockScanner(1234, &status, 100), hal::kHalBusy);
  // 7 is what the fake writes, so the HAL's status reaches the caller even when the lock is
  // refused.
  EXPECT_EQ(status, 7);
  // 0 and 7 lie just outside the accepted range and 6 is its upper end. The single recorded Read
  // below shows that the module turned the other two away itself.
  EXPECT_EQ(module_->Read(raster.get(), meta.get(), 0), hal::kHalBadBoundary);
  EXPECT_EQ(module_->Read(raster.get(), meta.get(), 7), hal::kHalBadBoundary);
  EXPECT_EQ(module_->Read(raster.get(), meta.get(), 6), S_OK);
  EXPECT_EQ(module_->UnlockScanner(&status), S_OK);
  // The first unlock ended the module's locked state, so the second is refused without a call to
  // the HAL.
  EXPECT_EQ(module_->UnlockScanner(&status), E_FAIL);
  // One call out of four attempts: the two with bad arguments and the unbound one stopped in the
  // module.
  EXPECT_EQ(CallsOf("Lock").size(), 1u);
  EXPECT_EQ(CallsOf("Read").size(), 1u);
  EXPECT_EQ(CallsOf("Unlock").size(), 1u);
}

TEST_F(InProcModule, MemoryManagerNamesAreEscapedIntoTheirXml) {
  ASSERT_EQ(Control(hal::MRVHAL_CC_CONNECT, kConnectXml), S_OK);
  // Put in as it is, this name would close its own element and add a ReqSize of 1. Escaped, it
  // stays text, and the only ReqSize element is the real one of 4096.
  Bstr name = Bstr::from_utf8("a</MMFName><ReqSize>1</ReqSize>&'\"").value();
  ASSERT_EQ(module_->CreateMMFile(name.get(), 4096), S_OK);
  ASSERT_EQ(module_->ReleaseMMFile(name.get()), S_OK);
  const std::vector<HalCall> calls = CallsOf("Control");
  // Binding makes the first two calls, process id and connect, so allocate and release are at 2
  // and 3.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].code, static_cast<std::int32_t>(hal::MRVHAL_CC_ALLOCATEVBUFF));
  EXPECT_EQ(calls[2].text,
            "<Parameters><MMFName>a&lt;/MMFName&gt;&lt;ReqSize&gt;1&lt;/ReqSize&gt;&amp;&apos;&quot;</MMFName>"
            "<ReqSize>4096</ReqSize></Parameters>");
  EXPECT_EQ(calls[3].code, static_cast<std::int32_t>(hal::MRVHAL_CC_RELEASEVBUFF));
  EXPECT_EQ(calls[3].text,
            "<Parameters><MMFName>a&lt;/MMFName&gt;&lt;ReqSize&gt;1&lt;/ReqSize&gt;&amp;&apos;&quot;</MMFName></Parameters>");
}

// --- Configure and Produce ---

ComPtr<memmgr::IRasterBlocks> Payload() {
  ComPtr<memmgr::IRasterBlocks> blocks;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used in
  // a function that returns one.
  EXPECT_EQ(create_instance(memmgr::CLSID_RasterBlocks, CLSCTX_ALL, blocks), S_OK);
  EXPECT_EQ(blocks->Init(4096, 2), S_OK);
  return blocks;
}

// S_OK once the payload holds an Operation document, S_FALSE while it has none.
HRESULT PayloadXmlResult(memmgr::IRasterBlocks* blocks) {
  auto descriptor = ComPtr<memmgr::IRasterBlocks>(blocks).query<memmgr::IRasterBlockDescriptor>();
  Bstr xml;
  return descriptor ? descriptor->get_ResultXML(xml.put()) : E_NOINTERFACE;
}

std::vector<std::uint8_t> Attached(memmgr::IRasterBlocks* blocks, bool back) {
  // Starting from null and 0 gives an empty vector when the getter sets nothing: null plus 0 is a
  // valid empty range.
  const std::uint8_t* data = nullptr;
  std::uint64_t count = 0;
  (back ? blocks->GetBackData(&data, &count) : blocks->GetFrontData(&data, &count));
  return std::vector<std::uint8_t>(data, data + count);
}

class InProcSource : public InProcModule {
 protected:
  // Connects and locks whatever module_ holds at the time, so a test may swap the module and bind
  // again. A failed ASSERT here leaves only this helper; the calling test goes on with the failure
  // recorded.
  void Bind() {
    ASSERT_EQ(Control(hal::MRVHAL_CC_CONNECT, kConnectXml), S_OK);
    std::int32_t status = 0;
    ASSERT_EQ(module_->LockScanner(static_cast<std::int32_t>(current_process_id()), &status, 100), S_OK);
  }
  HRESULT Configure(IUnknown* status = nullptr, IUnknown* precursor = nullptr) {
    Bstr settings(u"<Settings/>");
    return module_->Configure(0, precursor, nullptr, status, settings.get());
  }
  // The fake records a read as raster|meta, so "R|None" gives "None". The cut is at the first bar,
  // which means the raster name must not contain one. With no read so far the result is empty.
  std::string MetaNameOfLastRead() {
    std::vector<HalCall> reads = CallsOf("Read");
    return reads.empty() ? "" : reads.back().text.substr(reads.back().text.find('|') + 1);
  }
};

TEST_F(InProcSource, WithoutConfigureTheReadHasNoMetadata) {
  Bind();
  auto blocks = Payload();
  EXPECT_EQ(module_->Produce(blocks.get()), S_OK);
  // Bound and locked but not configured, the module has no buffer to name. On "None" the fake
  // writes nothing, and Produce still succeeds because no record was asked for.
  EXPECT_EQ(MetaNameOfLastRead(), "None");
  EXPECT_EQ(CallsOf("Read").back().code, 3);
  EXPECT_TRUE(Attached(blocks.get(), false).empty());
  EXPECT_EQ(module_->Produce(nullptr), E_INVALIDARG);
}

TEST_F(InProcSource, MetadataGoesToThePayloadByKind) {
  Bind();
  ASSERT_EQ(Configure(), S_OK);
  // Kind 2 splits the data between the sides, the front taking the smaller half: of 5 bytes, 5 / 2
  // = 2 go to the front and 3 to the back. Kind 1 is all back, kind 0 all front, and the unknown
  // kind 9 is attached to neither side without failing the read.
  const struct {
    std::uint64_t kind;
    std::vector<std::uint8_t> front, back;
  } cases[] = {
      {2, {1, 2}, {3, 4, 5}},
      {1, {}, {1, 2, 3, 4, 5}},
      {0, {1, 2, 3, 4, 5}, {}},
      {9, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    record_.script.kind = c.kind;
    record_.script.data = {1, 2, 3, 4, 5};
    // The error code in the text is 2, 1, 0 and 9 in turn, and Produce returns S_OK each time: it
    // reports the HAL's result and leaves the document to the payload's reader.
    record_.script.xml = "<Operation><Result><ErrorCode>" + std::to_string(c.kind) + "</ErrorCode></Result></Operation>";
    auto blocks = Payload();
    ASSERT_EQ(module_->Produce(blocks.get()), S_OK);
    EXPECT_EQ(Attached(blocks.get(), false), c.front);
    EXPECT_EQ(Attached(blocks.get(), true), c.back);
    EXPECT_EQ(PayloadXmlResult(blocks.get()), S_OK) << "the Operation document is the payload's";
  }
}

TEST_F(InProcSource, ALastPagesRecordIsNeverTakenAgain) {
  Bind();
  ASSERT_EQ(Configure(), S_OK);
  record_.script.data = {9, 9};
  auto first = Payload();
  ASSERT_EQ(module_->Produce(first.get()), S_OK);
  // The script's default kind 2 splits the two bytes 1 and 1. This makes sure the first page did
  // leave something that could come back.
  ASSERT_EQ(Attached(first.get(), false).size(), 1u);
  // The HAL writes nothing this time: nothing of the first page comes back.
  record_.script.write_meta = false;
  // With no record written, the HAL's own error has to come through unchanged.
  record_.script.read = hal::kHalNotLocked;
  auto second = Payload();
  EXPECT_EQ(module_->Produce(second.get()), hal::kHalNotLocked);
  EXPECT_TRUE(Attached(second.get(), false).empty());
  EXPECT_TRUE(Attached(second.get(), true).empty());
  EXPECT_EQ(PayloadXmlResult(second.get()), S_FALSE);
  // A read that claims success without a record is a fault, not an empty page.
  record_.script.read = S_OK;
  auto third = Payload();
  EXPECT_EQ(module_->Produce(third.get()), HRESULT_FROM_WIN32(kErrorInvalidData));
}

TEST_F(InProcSource, EachModuleHasAMetaBufferOfItsOwn) {
  Bind();
  ASSERT_EQ(Configure(), S_OK);
  ASSERT_EQ(Configure(), S_OK);  // created once
  auto blocks = Payload();
  ASSERT_EQ(module_->Produce(blocks.get()), S_OK);
  const std::string first = MetaNameOfLastRead();
  ASSERT_EQ(module_->Produce(blocks.get()), S_OK);
  // One buffer serves all reads of a module, so its name stays the same from page to page.
  EXPECT_EQ(MetaNameOfLastRead(), first);

  ComPtr<CMRVHALDUNE9XInProc> other = make_com_object<CMRVHALDUNE9XInProc>();
  // keep holds the first module, and with it its buffer, while the second makes its own; otherwise
  // a name could be free to use again. module_ is replaced because Bind and Configure work on it.
  ComPtr<CMRVHALDUNE9XInProc> keep = module_;
  module_ = other;
  Bind();
  ASSERT_EQ(Configure(), S_OK);
  ASSERT_EQ(module_->Produce(blocks.get()), S_OK);
  EXPECT_NE(MetaNameOfLastRead(), first);
  // Needed beside the check above, since "None" would also differ from the first name.
  EXPECT_NE(MetaNameOfLastRead(), "None");
}

// A stop asked before a read is answered without the read (which would
// pick a sheet); one asked during a read, once the read is over. Either
// cancels the HAL's operation and marks the payload as the job's end.
TEST_F(InProcSource, AnAbortRequestCancelsAndEndsTheJob) {
  Bind();
  for (const bool during_read : {false, true}) {
    SCOPED_TRACE(during_read ? "asked during the read" : "asked before the read");
    // Each pass gets a status of its own, so the stop requested in the first does not carry over
    // into the second.
    ComPtr<memmgr::IActivityStatus> status;
    ASSERT_EQ(create_instance(memmgr::CLSID_ActivityStatus, CLSCTX_ALL, status), S_OK);
    // With a precursor the configuration is refused, yet the status is kept.
    auto precursor = make_com_object<CMRVHALDUNE9XInProc>();
    EXPECT_EQ(Configure(status.get(), static_cast<hal::IMRVHAL*>(precursor.get())), E_INVALIDARG);
    const std::size_t reads = CallsOf("Read").size();
    if (during_read) {
      // The fake runs this after recording the read and before writing the record, so the stop
      // arrives while the module waits for the HAL.
      record_.script.during_read = [&] { status->RequestStop(); };
    } else {
      ASSERT_EQ(status->RequestStop(), S_OK);
    }
    auto blocks = Payload();
    EXPECT_EQ(module_->Produce(blocks.get()), E_ABORT);
    // The hook refers to this pass's status and must be gone before that variable is.
    record_.script.during_read = nullptr;
    EXPECT_EQ(CallsOf("Read").size(), reads + (during_read ? 1 : 0));
    std::int32_t level = 0;
    ASSERT_EQ(blocks->GetBoundary(&level), S_OK);
    EXPECT_EQ(level, 6);
    EXPECT_EQ(CallsOf("Control").back().code, static_cast<std::int32_t>(hal::MRVHAL_CC_CANCEL_OPERATION));
  }
}

}  // namespace
}  // namespace inproc_hal::testing
