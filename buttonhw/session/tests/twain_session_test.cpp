// The TWAIN session against the test data source: states, the open's
// negotiation, refusals, thrown exceptions and announcements.
#include "buttonhw/session/twain_session.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "buttonhw/session/session_table.h"
#include "buttonhw/session/tests/test_source.h"
#include "platform/memory/global_memory.h"
#include "platform/testing/install_file.h"

using namespace twain;
using namespace buttonhw_testing;
using testds::Announcement;
using testds::Fault;
using testds::Script;
using testds::SetRecord;

namespace {

// Drives whole sessions against the scripted test source and checks three things: the status
// returned, the session's state, and the calls or sets the source logged. Sessions climb from
// state 2 to 7 by identity, open, enable, announcement and transfer, and SessionIn repeats that
// climb for the tests that need a given state. Failures are injected as faults keyed by data type,
// message and capability, and must be in the script before the call that should meet them.
// Statuses pack a condition code in the high 16 bits and a return code in the low ones. The table
// maps each of the 256 levels to itself and is filled once, before the tests run.
const std::array<TW_ELEMENT8, 256> kIdentityTable = [] {
  std::array<TW_ELEMENT8, 256> table{};
  for (int i = 0; i < 256; ++i) {
    auto v = static_cast<TW_UINT8>(i);
    table[i] = {v, v, v, v};
  }
  return table;
}();

class Session : public SourceTest {
 protected:
  // A session driven into `state` (2 to 7).
  std::shared_ptr<CTWAINSession> SessionIn(int state) {
    if (state == 2) return std::make_shared<CTWAINSession>();
    if (state == 3) return NewSession();
    Script script;
    // Transfers answer "done" so state 7 can be reached.
    script.faults.push_back({DAT_IMAGEMEMXFER, MSG_GET, 0, Fault::Kind::kAnswer, 0, TWRC_XFERDONE});
    auto session = OpenSession(script);
    if (state >= 5) {
      EXPECT_EQ(session->Enable(nullptr), kTwOk);
    }
    if (state >= 6) {
      // The source announces the page itself, so the session moves to 6 through the same callback
      // a real source would use.
      EXPECT_EQ(Source().Announce(MSG_XFERREADY), TWRC_SUCCESS);
    }
    if (state >= 7) {
      TW_IMAGEMEMXFER block{};
      EXPECT_EQ(session->TransferMemory(block), TWRC_XFERDONE);
    }
    EXPECT_EQ(session->state(), state);
    return session;
  }
};

// Each operation in each state either reaches the source or is refused with
// 0xB0001 without calling it.
TEST_F(Session, OperationsAreRefusedInTheWrongState) {
  using Operation = std::function<TwStatus(CTWAINSession&)>;
  struct Case {
    const char* name;
    // The states in which the operation may reach the source; in each other state from 2 to 7 it
    // has to be refused.
    std::vector<int> states;
    Operation run;
  };
  // Output variables are left unset in many of these calls, because only the status and the
  // source's call log are examined.
  const Case cases[] = {
      {"Enable", {4}, [](CTWAINSession& s) { return s.Enable(nullptr); }},
      {"Disable", {5, 6, 7}, [](CTWAINSession& s) { return s.Disable(); }},
      {"SendPrivateUIMessage", {4, 5, 6, 7},
       [](CTWAINSession& s) { return s.SendPrivateUIMessage(MSG_DS_UI_SCANDIRECTION, 1); }},
      {"SetGrayResponse", {4}, [](CTWAINSession& s) { return s.SetGrayResponse(kIdentityTable); }},
      {"SetRGBResponse", {4}, [](CTWAINSession& s) { return s.SetRGBResponse(kIdentityTable); }},
      {"GetImageInfo", {6, 7}, [](CTWAINSession& s) { TW_IMAGEINFO i; return s.GetImageInfo(i); }},
      {"GetImageLayout", {4, 5, 6}, [](CTWAINSession& s) { TW_IMAGELAYOUT l; return s.GetImageLayout(l); }},
      {"SetImageLayout", {4}, [](CTWAINSession& s) { return s.SetImageLayout({}, {}, {}, {}, 1, 1, 1); }},
      {"TransferMemory", {6, 7}, [](CTWAINSession& s) { TW_IMAGEMEMXFER b{}; return s.TransferMemory(b); }},
      {"GetSetupMemXfer", {4, 5, 6}, [](CTWAINSession& s) { TW_SETUPMEMXFER m; return s.GetSetupMemXfer(m); }},
      {"EndTransfer", {5, 6, 7}, [](CTWAINSession& s) { bool more; std::uint32_t eoj; return s.EndTransfer(more, eoj); }},
      {"ResetTransfers", {5, 6, 7}, [](CTWAINSession& s) { return s.ResetTransfers(); }},
      {"ProcessEvent", {5, 6, 7},
       [](CTWAINSession& s) { bool handled; std::uint16_t m; return s.ProcessEvent({}, handled, m); }},
      {"GetCapability", {4, 5, 6, 7}, [](CTWAINSession& s) { return s.GetCapability(CAP_INDICATORS).status; }},
      {"SetCapability", {4},
       [](CTWAINSession& s) { return s.SetCapability(CAP_INDICATORS, TWTY_BOOL, TWON_ONEVALUE, false, {}); }},
      {"GetStringValues", {4, 5, 6, 7}, [](CTWAINSession& s) { return s.GetStringValues(CAP_DS_PAPERSOURCE).status; }},
      {"SetStringCapability", {4},
       [](CTWAINSession& s) { return s.SetStringCapability(CAP_DS_PAPERSOURCE, TWTY_STR255, "Flatbed"); }},
      {"Close", {4, 5, 6, 7}, [](CTWAINSession& s) { return s.Close(); }},
  };
  for (const Case& c : cases) {
    for (int state = 2; state <= 7; ++state) {
      // A fresh session is built for each pair, because an allowed operation such as Close or
      // Disable changes the state. The call count is taken after the climb, which itself calls the
      // source.
      auto session = SessionIn(state);
      std::size_t calls_before = Source().Calls().size();
      TwStatus status = c.run(*session);
      bool allowed = std::find(c.states.begin(), c.states.end(), state) != c.states.end();
      if (allowed) {
        // Only the arrival of a call is checked here; the source may still refuse the operation,
        // so its status is not compared.
        EXPECT_GT(Source().Calls().size(), calls_before) << c.name << " in state " << state;
      } else {
        EXPECT_EQ(status, kTwSeqError) << c.name << " in state " << state;
        EXPECT_EQ(Source().Calls().size(), calls_before) << c.name << " in state " << state;
        EXPECT_EQ(session->state(), state) << c.name;
      }
    }
  }
}

TEST_F(Session, OpensAndClosesThroughTheStates) {
  auto session = std::make_shared<CTWAINSession>();
  EXPECT_EQ(session->state(), 2);
  EXPECT_EQ(session->Open(std::string(kSourcePath)), kTwSeqError);
  EXPECT_EQ(session->Reset(), kTwSeqError);
  TW_IDENTITY identity = AppIdentity();
  // The whole name field is filled, leaving no NUL, to see that an unterminated name is coped
  // with.
  std::memset(identity.ProductName, 'n', sizeof identity.ProductName);
  // Key 7 is picked by hand and never published in the session table, so this test can recognise
  // it again as the application id the source receives.
  ASSERT_EQ(session->SetAppIdentity(7, identity), kTwOk);
  // An identity can be given only in state 2; the second one is refused and key 7 stays.
  EXPECT_EQ(session->SetAppIdentity(8, identity), kTwSeqError);
  EXPECT_EQ(session->state(), 3);

  ASSERT_EQ(session->Open(std::string(kSourcePath)), kTwOk);
  EXPECT_EQ(session->state(), 4);
  EXPECT_TRUE(Source().IsOpen());
  // The source was opened by key, and the identity's name ends in its NUL.
  EXPECT_EQ(Source().AppId(), 7u);
  // The id is copied into a local because the record is packed, and EXPECT_EQ would bind a
  // reference to a possibly misaligned field.
  TW_UINT32 source_id = session->source_identity().Id;
  EXPECT_EQ(source_id, 7u);
  // A second open without a path answers 0 and changes nothing; with one it is refused.
  EXPECT_EQ(session->Open(), kTwOk);
  EXPECT_EQ(session->Open(std::string(kSourcePath)), kTwSeqError);
  EXPECT_EQ(session->state(), 4);

  EXPECT_EQ(session->Close(), kTwOk);
  EXPECT_EQ(session->state(), 3);
  EXPECT_FALSE(Source().IsOpen());
  // The stored path opens again.
  EXPECT_EQ(session->Open(), kTwOk);
  EXPECT_EQ(session->Close(), kTwOk);
  EXPECT_EQ(session->Reset(), kTwOk);
  EXPECT_EQ(session->state(), 2);
  EXPECT_EQ(session->Close(), kTwSeqError);

  // Reset with the source still open closes it first.
  ASSERT_EQ(session->SetAppIdentity(7, identity), kTwOk);
  // No path is given, so the one stored before the reset must have survived it; only the identity
  // had to be given again.
  ASSERT_EQ(session->Open(), kTwOk);
  EXPECT_EQ(session->Reset(), kTwOk);
  EXPECT_FALSE(Source().IsOpen());
  // Closing is the last thing the source hears, with no call following it.
  EXPECT_EQ(Source().Calls().back(), (testds::CallRecord{DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS}));
}

TEST_F(Session, OpenNegotiatesIndicatorsTransferAndUnits) {
  // The open sends its sets in a fixed order: indicators off, native transfer, then units, trying
  // inches (0) first. The expected logs below are prefixes or variations of this sequence.
  const SetRecord indicators{CAP_INDICATORS, TWON_ONEVALUE, TWTY_BOOL, {0}, {}};
  const SetRecord native{ICAP_XFERMECH, TWON_ONEVALUE, TWTY_UINT16, {TWSX_NATIVE}, {}};
  auto units = [](TW_UINT32 unit) { return SetRecord{ICAP_UNITS, TWON_ONEVALUE, TWTY_UINT16, {unit}, {}}; };
  auto script_with = [](testds::Units u, std::vector<Fault> faults = {},
                        std::map<TW_UINT16, testds::Capability> caps = {}) {
    Script script;
    script.units = u;
    script.faults = std::move(faults);
    script.capabilities = std::move(caps);
    return script;
  };
  testds::Capability millimetre_range;
  millimetre_range.con_type = TWON_RANGE;
  // The range runs from pixels to millimetres, two neighbouring values with step 1, and inches are
  // not accepted. The open must therefore expand the range, pass over pixels, which is no unit of
  // length, and settle on millimetres.
  millimetre_range.items = {TWUN_PIXELS, TWUN_MILLIMETERS, 1, TWUN_PIXELS, TWUN_PIXELS};
  millimetre_range.accepted = {TWUN_PIXELS, TWUN_MILLIMETERS};
  millimetre_range.current_as_one_value = true;
  testds::Capability indicators_stuck;
  indicators_stuck.item_type = TWTY_BOOL;
  // Together with a fault that answers success without applying the set, this keeps the indicators
  // reading 1. The open must notice by reading back, not by trusting the answer.
  indicators_stuck.items = {1};
  testds::Capability xfermech_int32;
  // The value is the right one but its type is INT32 where UINT16 was sent, and the open has to
  // reject it for the type alone.
  xfermech_int32.item_type = TWTY_INT32;
  xfermech_int32.items = {0};
  struct Case {
    const char* what;
    Script script;
    TwStatus status;
    std::uint16_t units;
    std::vector<SetRecord> sets;
  };
  // A set caught by a fault is missing from the log, while one the source refuses for its value is
  // logged. That is why centimetres only shows two unit sets, the refused 0 and the accepted one,
  // and why a missing indicators capability shows none for indicators. An unsupported indicators
  // capability is tolerated; a denied one ends the open with the source's own condition.
  const Case cases[] = {
      {"inches", script_with(testds::Units::kInches), kTwOk, TWUN_INCHES, {indicators, native, units(0)}},
      {"centimetres only", script_with(testds::Units::kCentimetresOnly), kTwOk, TWUN_CENTIMETERS,
       {indicators, native, units(0), units(TWUN_CENTIMETERS)}},
      {"pixels only", script_with(testds::Units::kPixelsOnly), kTwBummer, 0, {indicators, native, units(0)}},
      {"millimetres from a range", script_with(testds::Units::kInches, {}, {{ICAP_UNITS, millimetre_range}}), kTwOk,
       TWUN_MILLIMETERS, {indicators, native, units(0), units(TWUN_MILLIMETERS)}},
      {"no indicators capability",
       script_with(testds::Units::kInches, {{DAT_CAPABILITY, MSG_SET, CAP_INDICATORS, Fault::Kind::kFail, TWCC_CAPUNSUPPORTED}}),
       kTwOk, TWUN_INCHES, {native, units(0)}},
      {"indicators stay on",
       script_with(testds::Units::kInches, {{DAT_CAPABILITY, MSG_SET, CAP_INDICATORS, Fault::Kind::kAnswer, 0, TWRC_SUCCESS}},
                   {{CAP_INDICATORS, indicators_stuck}}),
       kTwBummer, 0, {}},
      {"indicators refused",
       script_with(testds::Units::kInches, {{DAT_CAPABILITY, MSG_SET, CAP_INDICATORS, Fault::Kind::kFail, TWCC_DENIED}}),
       PackStatus(TWCC_DENIED, TWRC_FAILURE), 0, {}},
      {"transfer type wrong", script_with(testds::Units::kInches, {}, {{ICAP_XFERMECH, xfermech_int32}}), kTwBummer, 0,
       {indicators, native}},
      {"units set throws",
       script_with(testds::Units::kInches, {{DAT_CAPABILITY, MSG_SET, ICAP_UNITS, Fault::Kind::kThrow}}), kTwBummer, 0,
       {indicators, native}},
      {"units unreadable",
       script_with(testds::Units::kInches, {{DAT_CAPABILITY, MSG_GETCURRENT, ICAP_UNITS, Fault::Kind::kFail, TWCC_BADCAP}}),
       PackStatus(TWCC_BADCAP, TWRC_FAILURE), 0, {indicators, native, units(0)}},
  };
  for (const Case& c : cases) {
    Source().Reset(c.script);
    // OpenSession is not used because it expects success, and half of these opens are meant to
    // fail.
    auto session = NewSession();
    EXPECT_EQ(session->Open(std::string(kSourcePath)), c.status) << c.what;
    if (c.status == kTwOk) {
      EXPECT_EQ(session->state(), 4) << c.what;
      EXPECT_EQ(session->units(), c.units) << c.what;
    } else {
      // A failed negotiation closes the source again.
      EXPECT_EQ(session->state(), 3) << c.what;
      EXPECT_FALSE(Source().IsOpen()) << c.what;
    }
    // An empty list in a failing case means that its log is not compared.
    if (!c.sets.empty() || c.status == kTwOk) {
      EXPECT_EQ(Source().Sets(), c.sets) << c.what;
    }
  }
}

TEST_F(Session, RefusedOpenReportsWhyAndUnloads) {
  struct Case {
    const char* what;
    Fault fault;
    TwStatus status;
  };
  // The expected numbers are the condition shifted left by 16 with return code 1 added:
  // TWCC_MAXCONNECTIONS is 4, giving 0x40001, and TWCC_CHECKDEVICEONLINE is 23, giving 0x170001. A
  // refusal without a condition, or a thrown exception, has nothing to report and becomes
  // kTwBummer.
  const Case cases[] = {
      {"busy", {DAT_IDENTITY, MSG_OPENDS, 0, Fault::Kind::kFail, TWCC_MAXCONNECTIONS}, 0x40001},
      {"not found", {DAT_IDENTITY, MSG_OPENDS, 0, Fault::Kind::kFail, TWCC_CHECKDEVICEONLINE}, 0x170001},
      {"no memory", {DAT_IDENTITY, MSG_OPENDS, 0, Fault::Kind::kFail, TWCC_LOWMEMORY}, 0x20001},
      {"refused saying nothing", {DAT_IDENTITY, MSG_OPENDS, 0, Fault::Kind::kAnswer, 0, TWRC_FAILURE}, kTwBummer},
      {"threw", {DAT_IDENTITY, MSG_OPENDS, 0, Fault::Kind::kThrow}, kTwBummer},
  };
  for (const Case& c : cases) {
    Script script;
    script.faults = {c.fault};
    Source().Reset(script);
    auto session = NewSession();
    EXPECT_EQ(session->Open(std::string(kSourcePath)), c.status) << c.what;
    EXPECT_EQ(session->state(), 3) << c.what;
    // The source was asked for its status before it was closed and let go.
    auto calls = Source().Calls();
    ASSERT_FALSE(calls.empty()) << c.what;
    // The close is sent even though the open was refused.
    EXPECT_EQ(calls.back(), (testds::CallRecord{DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS})) << c.what;
    // Once the source takes it, the same session opens.
    Source().Reset({});
    // The path is not repeated, so a failed open must have kept it.
    EXPECT_EQ(session->Open(), kTwOk) << c.what;
  }
}

TEST_F(Session, SourcesThatAreNoTwainSourcesAreRefusedAndUnloaded) {
  // A library without DS_Entry.
  const char* other = "C:\\Windows\\twain_32\\Kestrelon\\DUNE9X\\OTHER.DS";
  std::filesystem::path host_other = platform::testing::install_file(root(), DUNE9X_TEST_PLAIN_MODULE, other);
  // One session serves all three libraries, which works only if each refused open leaves it in
  // state 3, ready for the next.
  auto session = NewSession();
  EXPECT_EQ(session->Open(std::string(other)), kTwSeqError);
  EXPECT_EQ(session->state(), 3);
  // Refusing is not enough: the library must also be unmapped, or each failed attempt would leave
  // one behind in the process.
  EXPECT_FALSE(IsLoaded(host_other));
  // An older source without DF_DS2.
  const char* older = "C:\\Windows\\twain_32\\Kestrelon\\DUNE9X\\OLDER.DS";
  std::filesystem::path host_older = platform::testing::install_file(root(), DUNE9X_TEST_TWAIN_DS_V1, older);
  EXPECT_EQ(session->Open(std::string(older)), kTwSeqError);
  EXPECT_EQ(session->state(), 3);
  EXPECT_FALSE(IsLoaded(host_older));
  // No library at all.
  EXPECT_EQ(session->Open(std::string("C:\\Windows\\twain_32\\none.ds")), kTwSeqError);

  struct Case {
    const char* what;
    Script script;
    // How many calls the source may see before the session gives up: one for the identity, and a
    // second where the entry points are handed over as well.
    std::size_t calls;
  };
  Script no_ds2;
  no_ds2.ds2 = false;
  Script identity_refused;
  identity_refused.faults = {{DAT_IDENTITY, MSG_DS_IDENTITY, 0, Fault::Kind::kFail, TWCC_BUMMER}};
  Script identity_throws;
  identity_throws.faults = {{DAT_IDENTITY, MSG_DS_IDENTITY, 0, Fault::Kind::kThrow}};
  Script entry_refused;
  entry_refused.faults = {{DAT_ENTRYPOINT, MSG_SET, 0, Fault::Kind::kFail, TWCC_BADVALUE}};
  // All four are answered with kTwSeqError, even where the source gave a condition of its own or
  // threw, because the source was never opened.
  const Case cases[] = {
      {"no DF_DS2", no_ds2, 1},
      {"identity refused", identity_refused, 1},
      {"identity throws", identity_throws, 1},
      {"entry points refused", entry_refused, 2},
  };
  for (const Case& c : cases) {
    Source().Reset(c.script);
    auto refused = NewSession();
    EXPECT_EQ(refused->Open(std::string(kSourcePath)), kTwSeqError) << c.what;
    EXPECT_EQ(refused->state(), 3) << c.what;
    // Never opened: nothing past the identity (and entry point) was sent.
    EXPECT_EQ(Source().Calls().size(), c.calls) << c.what;
    EXPECT_FALSE(Source().IsOpen()) << c.what;
  }
}

TEST_F(Session, ThrownExceptionsAnswerBummer) {
  struct Case {
    const char* what;
    Fault fault;
    std::function<TwStatus(CTWAINSession&)> run;
    // Each case starts in state 4, and a call that throws must leave it there; enabling must not
    // count as done.
    int state_after;
  };
  // The custom data case passes size 0 and no block, which the session lets through, so the
  // exception comes from the source and the answer is kTwBummer, not kTwBadValue. The status case
  // throws from the very call that normally explains a failure.
  const Case cases[] = {
      {"enable", {DAT_USERINTERFACE, MSG_ENABLEDS, 0, Fault::Kind::kThrow},
       [](CTWAINSession& s) { return s.Enable(nullptr); }, 4},
      {"capability read", {DAT_CAPABILITY, MSG_GETCURRENT, CAP_FEEDERENABLED, Fault::Kind::kThrow},
       [](CTWAINSession& s) { return s.GetCapability(CAP_FEEDERENABLED).status; }, 4},
      {"capability set", {DAT_CAPABILITY, MSG_SET, CAP_FEEDERENABLED, Fault::Kind::kThrow},
       [](CTWAINSession& s) {
         return s.SetCapability(CAP_FEEDERENABLED, TWTY_BOOL, TWON_ONEVALUE, false, CFix32Value::Integer(1));
       },
       4},
      {"status", {DAT_STATUS, MSG_GET, 0, Fault::Kind::kThrow},
       [](CTWAINSession& s) { return s.GetStatus(TWRC_FAILURE); }, 4},
      {"custom data", {DAT_CUSTOMDSDATA, MSG_SET, 0, Fault::Kind::kThrow},
       [](CTWAINSession& s) { return s.SetCustomDSData(0, nullptr); }, 4},
  };
  for (const Case& c : cases) {
    Script script;
    script.faults = {c.fault};
    auto session = OpenSession(script);
    EXPECT_EQ(c.run(*session), kTwBummer) << c.what;
    EXPECT_EQ(session->state(), c.state_after) << c.what;
  }
}

TEST_F(Session, FailuresCarryTheSourcesCondition) {
  Script script;
  script.faults = {{DAT_CAPABILITY, MSG_GETCURRENT, CAP_FEEDERLOADED, Fault::Kind::kFail, TWCC_PAPERJAM},
                   {DAT_CAPABILITY, MSG_GETCURRENT, CAP_AUTOFEED, Fault::Kind::kAnswer, 0, TWRC_CHECKSTATUS}};
  auto session = OpenSession(script);
  // TWCC_PAPERJAM is 20, or 0x14, placed above the return code 1.
  EXPECT_EQ(session->GetCapability(CAP_FEEDERLOADED).status, 0x140001u);
  // TWRC_CHECKSTATUS with no condition counts as success (and then no container: bummer).
  EXPECT_EQ(session->GetCapability(CAP_AUTOFEED).status, kTwBummer);
  // TWRC_CANCEL comes back unchanged, with no condition in the high half.
  EXPECT_EQ(session->GetStatus(TWRC_CANCEL), TWRC_CANCEL);
}

TEST_F(Session, AnnouncementDuringEnableKeepsTheTransferReady) {
  struct Case {
    const char* what;
    Announcement announce;
    int state;
    std::uint16_t message;
    bool event_set;
  };
  // In the first case the page is announced while Enable is still running. The callback has
  // already moved the session to 6 by the time the source returns, so Enable must not put it back
  // to 5. A close request is only recorded and signalled; the state stays at 5.
  const Case cases[] = {
      {"page during enable", Announcement::kDuringEnable, 6, MSG_XFERREADY, true},
      {"close request", Announcement::kCloseRequest, 5, MSG_CLOSEDSREQ, true},
      {"nothing", Announcement::kNever, 5, 0, false},
  };
  for (const Case& c : cases) {
    Script script;
    script.announce = c.announce;
    auto session = OpenSession(script);
    platform::Event event;
    EXPECT_EQ(session->Enable(&event), kTwOk) << c.what;
    EXPECT_EQ(session->state(), c.state) << c.what;
    EXPECT_EQ(session->last_message(), c.message) << c.what;
    // Waiting 0 milliseconds polls the event, so the case where nothing was announced does not
    // hang.
    EXPECT_EQ(event.wait(0) == platform::kWaitObject0, c.event_set) << c.what;
  }
}

TEST_F(Session, CallbackChecksItsCaller) {
  auto session = OpenSession();
  TW_IDENTITY source = session->source_identity();
  TW_IDENTITY app = AppIdentity();
  // The callback finds its session by the destination's id, which is the key. That works here
  // because NewSession published the session in the table.
  app.Id = static_cast<TW_UINT32>(session->key());
  TW_IDENTITY stranger = app;
  stranger.Id = 0x7FFFFF00;
  TW_IDENTITY huge_id = app;
  // This id does not fit a positive int key, so it must match no session instead of wrapping round
  // to one.
  huge_id.Id = 0xFFFFFFFF;
  TW_CALLBACK callback{};
  // With MSG_INVOKE_CALLBACK the real message travels inside this record, whose field is signed,
  // hence the cast.
  callback.Message = static_cast<TW_INT16>(MSG_CLOSEDSREQ);
  struct Case {
    const char* what;
    TW_IDENTITY* origin;
    TW_IDENTITY* dest;
    TW_UINT16 dat;
    TW_UINT16 msg;
    void* data;
    TW_UINT16 answer;
    std::uint16_t last_message;  // of the session after the call
  };
  // One session serves all the cases and keeps its last message, so their order matters: those
  // expecting 0 come before the first one that delivers. A malformed call answers TWRC_FAILURE,
  // while a well-formed call for an unknown session answers TWRC_SUCCESS and changes nothing.
  const Case cases[] = {
      {"no origin", nullptr, &app, DAT_NULL, MSG_CLOSEDSREQ, nullptr, TWRC_FAILURE, 0},
      {"no destination", &source, nullptr, DAT_NULL, MSG_CLOSEDSREQ, nullptr, TWRC_FAILURE, 0},
      {"other data type", &source, &app, DAT_STATUS, MSG_CLOSEDSREQ, nullptr, TWRC_FAILURE, 0},
      {"callback without record", &source, &app, DAT_CALLBACK, MSG_INVOKE_CALLBACK, nullptr, TWRC_FAILURE, 0},
      {"unknown session", &source, &stranger, DAT_NULL, MSG_CLOSEDSREQ, nullptr, TWRC_SUCCESS, 0},
      {"id beyond any key", &source, &huge_id, DAT_NULL, MSG_CLOSEDSREQ, nullptr, TWRC_SUCCESS, 0},
      {"callback record", &source, &app, DAT_CALLBACK, MSG_INVOKE_CALLBACK, &callback, TWRC_SUCCESS, MSG_CLOSEDSREQ},
      // A page announced to a source that is not enabled changes no state.
      {"page while not enabled", &source, &app, DAT_NULL, MSG_XFERREADY, nullptr, TWRC_SUCCESS, MSG_XFERREADY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DsmEntryCallback(c.origin, c.dest, DG_CONTROL, c.dat, c.msg, c.data), c.answer) << c.what;
    EXPECT_EQ(session->last_message(), c.last_message) << c.what;
    EXPECT_EQ(session->state(), 4) << c.what;
  }
}

TEST_F(Session, TransfersAndPagesMoveTheStates) {
  Script script;
  // One further page waits after the current one, so ending the transfer reports more and keeps
  // state 6.
  script.pending_pages = 1;
  script.bytes_written = 1000;  // more than the buffer holds
  auto session = OpenSession(script);
  ASSERT_EQ(session->Enable(nullptr), kTwOk);
  ASSERT_EQ(Source().Announce(MSG_XFERREADY), TWRC_SUCCESS);
  ASSERT_EQ(session->state(), 6);
  std::array<std::byte, 64> buffer{};
  TW_IMAGEMEMXFER block{};
  block.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
  // A block claiming more than the buffer holds is clamped and refused.
  EXPECT_EQ(session->TransferMemory(block), kTwBadValue);
  EXPECT_EQ(session->state(), 6);
  TW_UINT32 written = block.BytesWritten;  // copied out of the packed record
  // The source reported 1000 bytes for a 64-byte buffer. The count is cut to 64, so a caller that
  // ignores the status still cannot read past its buffer.
  EXPECT_EQ(written, buffer.size());
  bool more = false;
  // Starting at 99 shows that the 0 expected below was really written by the call.
  std::uint32_t end_of_job = 99;
  EXPECT_EQ(session->EndTransfer(more, end_of_job), kTwOk);
  EXPECT_TRUE(more);
  EXPECT_EQ(end_of_job, 0u);
  EXPECT_EQ(session->state(), 6);
  // Resetting drops the waiting page and returns to 5, where the source is still enabled.
  EXPECT_EQ(session->ResetTransfers(), kTwOk);
  EXPECT_EQ(session->state(), 5);

  // A page through the event path.
  Script events;
  events.event_message = MSG_XFERREADY;
  Source().Reset(events);
  auto second = NewSession();
  ASSERT_EQ(second->Open(std::string(kSourcePath)), kTwOk);
  ASSERT_EQ(second->Enable(nullptr), kTwOk);
  bool handled = false;
  std::uint16_t message = 0;
  // Here the page arrives as the answer to a forwarded event and not through the callback, yet it
  // has to lead to state 6 in the same way.
  EXPECT_EQ(second->ProcessEvent({}, handled, message), kTwOk);
  EXPECT_TRUE(handled);
  EXPECT_EQ(message, MSG_XFERREADY);
  EXPECT_EQ(second->state(), 6);
  // Disable goes from 6 straight to 4 without the caller ending the transfer first.
  EXPECT_EQ(second->Disable(), kTwOk);
  EXPECT_EQ(second->state(), 4);
}

TEST_F(Session, RecordsHandedToTheSourceAreChecked) {
  auto session = OpenSession();
  platform::GlobalBlock data = platform::GlobalBlock::allocate(4);
  {
    // The inner scope releases the lock before the block is handed over, so the source does not
    // receive memory that is still locked here.
    platform::GlobalLock lock(data.get());
    std::memcpy(lock.bytes().data(), "abcd", 4);
  }
  // More bytes than the block holds, or no block at all, never reach the source.
  EXPECT_EQ(session->SetCustomDSData(5, data.get()), kTwBadValue);
  // The address of a local variable is not a global memory block, and has to be recognised as such
  // without being used as one.
  int not_a_block = 0;
  EXPECT_EQ(session->SetCustomDSData(1, &not_a_block), kTwBadValue);
  EXPECT_EQ(session->SetCustomDSData(4, data.get()), kTwOk);
  EXPECT_EQ(Source().CustomData(), (std::vector<unsigned char>{'a', 'b', 'c', 'd'}));
  // The table must have 256 entries, one for each 8-bit level; 255 are refused.
  EXPECT_EQ(session->SetGrayResponse(std::span(kIdentityTable).first(255)), kTwBadValue);

  // The image data calls below are made in state 6, so they are judged on their records and not
  // refused for the state.
  ASSERT_EQ(session->Enable(nullptr), kTwOk);
  ASSERT_EQ(Source().Announce(MSG_XFERREADY), TWRC_SUCCESS);
  // The record is a 4-byte entry count followed by the entries, here with room for exactly two.
  std::array<std::byte, 4 + 2 * sizeof(TW_INFO)> record{};
  TW_UINT32 count = 3;  // one more entry than the record holds
  std::memcpy(record.data(), &count, sizeof count);
  EXPECT_EQ(session->GetPrivateImageData(record), kTwBadValue);
  count = 2;
  std::memcpy(record.data(), &count, sizeof count);
  EXPECT_EQ(session->GetPrivateImageData(record), kTwOk);
  // Three bytes cannot even hold the count, so the size has to be checked before the count is
  // read.
  EXPECT_EQ(session->GetPrivateImageData(std::span(record).first(3)), kTwBadValue);
}

}  // namespace
