// IMRVHAL across a process boundary: every argument reaches the HAL as the
// client gave it (null apart from empty, variants with their types, which
// pointers were null), the HAL's answers and results come back unchanged,
// and a process id that is not the caller's own is refused.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <string>

#include "hal/interface/mrvhal.h"
#include "hal/interface/mrvhal_codes.h"
#include "hal/remote/imrvhal_marshal.h"
#include "hal/remote/tests/fake_hal.h"
#include "platform/com/class_registry.h"
#include "platform/mapping/file_mapping.h"
#include "platform/process/liveness.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace hal::testing {
namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// Runs a fake HAL in its own server executable and checks what crosses the process boundary in
// each direction. The fixture installs the executable in the test's machine root, registers the
// server and the marshaler, and only then creates the object that the tests call through hal_. The
// Control tests rely on the fake echoing its arguments as text, so one string comparison shows how
// every argument arrived. The lock tests add the check on process ids, and the last test forks a
// child under another user id and then calls through the parent's hal_ again.
constexpr const char* kServerPath = "C:\\Program Files\\Kestrelon\\FakeHal.exe";

class ImrvhalRemote : public platform::testing::MachineRootTest {
 protected:
  // The order matters: create_instance needs the executable in place and the class registered
  // before it can reach the server. A failed ASSERT here keeps the test body from running with a
  // hal_ that was never filled.
  void SetUp() override {
    platform::testing::install_file(root(), FAKE_HAL_SERVER, kServerPath);
    // The path contains a space, so it is quoted to keep it apart from the arguments that follow.
    ASSERT_EQ(platform::register_local_server(kFakeHalClass, "Fake HAL", std::string("\"") + kServerPath + "\" --idle-ms 100"),
              platform::kErrorSuccess);
    // This covers the client process only; the server's main registers the marshaler for its own
    // side.
    register_imrvhal_marshaler();
    HRESULT hr = platform::create_instance(kFakeHalClass, platform::CLSCTX_LOCAL_SERVER, hal_);
    ASSERT_EQ(hr, platform::S_OK) << platform::describe_hresult(hr);
  }
  ComPtr<IMRVHAL> hal_;
};

// States of a string argument. kAbsent has a meaning only for strXMLOut, where the pointer to the
// slot is itself null; kNull is a valid slot that holds a null BSTR.
enum class Slot { kAbsent, kNull, kEmpty, kText };

// Gives a null Bstr for kAbsent as well as kNull, so the caller has to test for kAbsent itself.
// `text` counts only for kText.
Bstr string_for(Slot slot, const char16_t* text = u"x") {
  if (slot == Slot::kEmpty) return Bstr(std::u16string_view(u""));
  if (slot == Slot::kText) return Bstr(std::u16string_view(text));
  return Bstr();
}

TEST_F(ImrvhalRemote, ControlArgumentsArriveAsGivenAndAnswersComeBack) {
  const struct {
    const char* name;
    std::int32_t code;
    Slot xml_in;
    Slot xml_out;  // kAbsent: a null strXMLOut pointer
    bool buf_in;
    bool buf_out;
    HRESULT expected;
    const char* seen;  // what the fake answers in strXMLOut; null: left as it was
    // Type and value as describe_variant prints them: "3:4660" is a VT_I4 (3) holding 4660, and
    // "3:0" is the untouched start value. Null skips the check, as in the row that passes no
    // pvBufOut.
    const char* buf_out_after;
  } cases[] = {
      {"null in, null out", kFakeAnswerValue, Slot::kNull, Slot::kNull, true, true, platform::S_OK,
       "in=null out=null bufin=19:7 bufout=3:0", "3:4660"},
      {"empty in, empty out", kFakeAnswerValue, Slot::kEmpty, Slot::kEmpty, true, true, platform::S_OK,
       "in='' out='' bufin=19:7 bufout=3:0", "3:4660"},
      {"text in, old answer out", kFakeAnswerValue, Slot::kText, Slot::kText, true, true, platform::S_OK,
       "in='x' out='x' bufin=19:7 bufout=3:0", "3:4660"},
      {"array answer", kFakeAnswerArray, Slot::kText, Slot::kNull, true, true, platform::S_OK,
       "in='x' out=null bufin=19:7 bufout=3:0", "array:3"},
      {"nothing answered", kFakeNothing, Slot::kText, Slot::kText, true, true, platform::S_OK, nullptr, "3:0"},
      {"adapter failure passes as 12", kFakeAdapterFailed, Slot::kNull, Slot::kNull, true, true, kHalAdapterFailed,
       "in=null out=null bufin=19:7 bufout=3:0", "3:0"},
      {"busy passes as 170", kFakeBusy, Slot::kNull, Slot::kNull, true, true, kHalBusy,
       "in=null out=null bufin=19:7 bufout=3:0", "3:0"},
      {"null strXMLOut", kFakeAnswerValue, Slot::kText, Slot::kAbsent, true, true, platform::E_FAIL, nullptr, "3:0"},
      {"null pvBufIn", kFakeAnswerValue, Slot::kText, Slot::kNull, false, true, platform::E_FAIL, nullptr, "3:0"},
      {"null pvBufOut", kFakeAnswerValue, Slot::kText, Slot::kNull, true, false, platform::E_FAIL, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bstr in = string_for(c.xml_in);
    Bstr out = string_for(c.xml_out);
    // Kept as an address, not as text, to tell later whether the very same string is still in the
    // slot.
    BSTR before = out.get();
    // A VT_UI4 is type 19, so this value shows up as "bufin=19:7" in the expected echoes.
    Variant buf_in = Variant::of_ui4(7);
    Variant buf_out = Variant::of_i4(0);
    // Ownership moves to the raw slot for the call. If `out` still held the string, a replaced
    // answer would leave it with a freed pointer.
    BSTR slot = out.release();  // in/out: the answer replaces (and frees) what was there
    HRESULT hr = hal_->Control(c.code, in.get(), c.xml_out == Slot::kAbsent ? nullptr : &slot,
                               c.buf_in ? buf_in.get() : nullptr, c.buf_out ? buf_out.get() : nullptr);
    // Takes back whatever the slot holds now, old string or answer, so it is freed once at the end
    // of the turn.
    out.reset(slot);
    EXPECT_EQ(hr, c.expected) << platform::describe_hresult(hr);
    if (c.seen != nullptr) {
      EXPECT_EQ(describe_bstr(out.get()), std::string("'") + c.seen + "'");
    } else if (c.xml_out != Slot::kAbsent) {
      // Compares pointers, so even an equal copy put in place of the original would fail here.
      EXPECT_EQ(out.get(), before) << "a string the HAL left alone stays the caller's own";
    }
    if (c.buf_out_after != nullptr) {
      EXPECT_EQ(describe_variant(buf_out.get()), c.buf_out_after);
    }
    EXPECT_EQ(describe_variant(buf_in.get()), "19:7") << "pvBufIn only goes in";
  }
}

// Sends each value as pvBufIn and a copy of it as pvBufOut, then expects the echo to describe both
// alike. For the value 35 that means "bufin=19:35 bufout=19:35".
TEST_F(ImrvhalRemote, VariantsOfAnyCarriedTypeGoInBothWays) {
  std::vector<Variant> values;
  values.emplace_back();
  values.push_back(Variant::of_i4(-1));
  values.push_back(Variant::of_ui4(35));
  values.push_back(Variant::of_i8(0x0102030405060708));
  Variant bytes;
  ASSERT_EQ(platform::make_byte_array(bytes.get(), 5), platform::S_OK);
  values.push_back(std::move(bytes));
  for (Variant& value : values) {
    SCOPED_TRACE(describe_variant(value.get()));
    Bstr out;
    Variant buf_out;
    // A real copy is needed because the call may replace pvBufOut, while `value` is still read for
    // the expected text afterwards.
    ASSERT_EQ(platform::VariantCopy(buf_out.get(), value.get()), platform::S_OK);
    // Adding 0x100 leaves the low byte, the control code, as it was and changes only bits above
    // it, so the same echo is expected.
    ASSERT_EQ(hal_->Control(kFakeAnswerValue + 0x100, nullptr, out.put(), value.get(), buf_out.get()), platform::S_OK);
    std::string expected = "in=null out=null bufin=" + describe_variant(value.get()) +
                           " bufout=" + describe_variant(value.get());
    EXPECT_EQ(describe_bstr(out.get()), "'" + expected + "'");
  }
  // A type the interface does not carry never leaves the client.
  Variant odd;
  // Only the type tag is set; there is no string behind it. The call has to be refused on the type
  // alone.
  odd.get()->vt = 8;  // VT_BSTR
  Bstr out;
  Variant buf_out;
  EXPECT_EQ(hal_->Control(kFakeAnswerValue, nullptr, out.put(), odd.get(), buf_out.get()), platform::DISP_E_BADVARTYPE);
  // Puts the tag back so that `odd` goes out of scope as a type that owns nothing.
  odd.get()->vt = platform::VT_EMPTY;
}

TEST_F(ImrvhalRemote, ReadAndLockArgumentsArriveAndResultsComeBack) {
  // 42 is a value the call is not expected to leave, so the 0 below proves that the status was
  // written.
  std::int32_t status = 42;
  EXPECT_EQ(hal_->LockScanner(static_cast<std::int32_t>(platform::current_process_id()), &status, 100), platform::S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(hal_->LockScanner(static_cast<std::int32_t>(platform::current_process_id()), nullptr, 100),
            platform::E_INVALIDARG)
      << "a null status pointer reaches the HAL as null";
  // Set again, or the 0 left by LockScanner would pass for an answer of UnlockScanner.
  status = 42;
  EXPECT_EQ(hal_->UnlockScanner(&status), platform::S_OK);
  EXPECT_EQ(status, 0);
  Bstr raster(std::u16string_view(u"Raster"));
  EXPECT_EQ(hal_->Read(raster.get(), nullptr, 3), platform::S_OK);
  // Differs from the call above only in the last argument, so the changed result shows that this
  // number arrived and that the HAL's own code came back.
  EXPECT_EQ(hal_->Read(raster.get(), nullptr, 7), kHalBadBoundary);
}

TEST_F(ImrvhalRemote, AnotherProcessesIdIsRefused) {
  const auto own = static_cast<std::int32_t>(platform::current_process_id());
  // A test running as process 1, as can happen in a container, takes 2 instead so that the two ids
  // still differ.
  const std::int32_t other = own == 1 ? 2 : 1;  // init, alive and never the caller
  std::int32_t status = 42;
  EXPECT_EQ(hal_->LockScanner(other, &status, 100), platform::E_INVALIDARG);
  // A refused lock still writes the status: 42 has become 0.
  EXPECT_EQ(status, 0);
  // The same call with the caller's own id succeeds, so the refusal above was about the id and not
  // the other arguments.
  EXPECT_EQ(hal_->LockScanner(own, &status, 100), platform::S_OK);

  // Pairs a foreign id with the caller's own for both codes that carry one. The last row sends the
  // foreign id under a code that carries none, where it is just a number and must pass.
  const struct {
    std::int32_t code;
    std::int32_t pid;
    HRESULT expected;
  } cases[] = {
      {MRVHAL_CC_SET_PROCESS_ID, other, platform::E_INVALIDARG},
      {MRVHAL_CC_SET_PROCESS_ID, own, platform::S_OK},
      {MRVHAL_CC_DISABLE_BUTTON_THREAD, other, platform::E_INVALIDARG},
      {MRVHAL_CC_DISABLE_BUTTON_THREAD, own, platform::S_OK},
      {MRVHAL_CC_SET_PROCESS_ID | 0x100, other, platform::E_INVALIDARG},  // the code byte counts
      {MRVHAL_CC_STATUS, other, platform::S_OK},                          // no process id there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Bstr out;
    Variant buf_in = Variant::of_ui4(static_cast<std::uint32_t>(c.pid));
    Variant buf_out;
    EXPECT_EQ(hal_->Control(c.code, nullptr, out.put(), buf_in.get(), buf_out.get()), c.expected);
  }
}

}  // namespace
}  // namespace hal::testing

namespace hal::testing {
namespace {

// A member of the root's group, in a root its owner opened to the group
// and with the folders on the way opened up, is served nothing: a machine
// root is never shared, so no other user can steer the HAL, not even into
// writing into a mapping of the owner's.
TEST_F(ImrvhalRemote, AMemberOfTheRootsGroupIsNotServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  constexpr gid_t kNobody = 65534;
  platform::Created<platform::FileMapping> mine = platform::FileMapping::create("RootsRaster", 4096);
  ASSERT_TRUE(mine.ok());
  ASSERT_EQ(::chown(root().directory().c_str(), 0, kNobody), 0);
  ::chmod(root().directory().c_str(), 0770);
  // The folders and the entries in them are opened wide so that plain file permissions are not
  // what turns the child away.
  for (const auto& dir : {root().run_dir(), root().run_dir() / "com"}) ::chmod(dir.c_str(), 0777);
  for (const auto& entry : std::filesystem::directory_iterator(root().run_dir() / "com")) ::chmod(entry.path().c_str(), 0666);

  pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first: once the user id is no longer root, the process may not
    // switch its group any more.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(20);
    // The child leaves through _exit so that it does not run the parent's test teardown or exit
    // handlers. It reports 0 when creation failed as wanted, 20 when it could not change user and
    // 21 when it was served.
    ComPtr<IMRVHAL> hal;
    ::_exit(platform::FAILED(platform::create_instance(kFakeHalClass, platform::CLSCTX_LOCAL_SERVER, hal)) ? 0 : 21);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::chmod(root().directory().c_str(), 0700);
  // Root's own client names it freely.
  Bstr roots(std::u16string_view(u"RootsRaster"));
  Bstr none(std::u16string_view(u"None"));
  // Checks that the parent's connection still works after the child was turned away, with the
  // mapping created above given by name.
  EXPECT_EQ(hal_->Read(roots.get(), none.get(), 3), platform::S_OK);
}

}  // namespace
}  // namespace hal::testing
