// Capability operations of the session against the test data source: the
// container kinds through real exchanges, the blocks sent, the Boolean
// probe, string capabilities and malformed answers.
#include <gtest/gtest.h>

#include "buttonhw/session/tests/container_blocks.h"
#include "buttonhw/session/twain_units.h"
#include "buttonhw/session/tests/test_source.h"

using namespace twain;
using namespace buttonhw_testing;
using testds::Capability;
using testds::Fault;
using testds::RawContainer;
using testds::Script;
using testds::SetRecord;

namespace {

// Runs the session's capability calls end to end: each test scripts the test source, opens a
// session on it, calls the session and compares either the answer or the source's log of sets.
// Well-formed capabilities go in as Capability descriptions, while malformed ones go in as raw
// container bytes keyed by capability and message. The script has to be complete before
// OpenSession, which resets the source to it. The log helper drops the sets of the open, so only
// the sets of the test itself are compared. The constant is 1.0 in 16.16 fixed point.
constexpr std::int64_t kOne = 65536;

// Wraps a hand-built block as the answer the source gives verbatim, converting std::byte to the
// unsigned char the script stores. Nothing checks that con_type fits the bytes, which is what lets
// a test send broken answers.
RawContainer Raw(std::uint16_t con_type, const blocks::Bytes& bytes) {
  RawContainer raw;
  raw.con_type = con_type;
  for (std::byte b : bytes) raw.bytes.push_back(std::to_integer<unsigned char>(b));
  return raw;
}

class Capabilities : public SourceTest {};

TEST_F(Capabilities, CurrentValuesOfEveryKindThroughTheSource) {
  Capability enumeration;
  enumeration.con_type = TWON_ENUMERATION;
  enumeration.items = {TWUN_PIXELS, TWUN_INCHES};
  enumeration.current_index = 1;
  enumeration.current_as_one_value = false;
  Capability range;
  range.con_type = TWON_RANGE;
  range.item_type = TWTY_INT32;
  // The last item is the range's current value. Negative numbers are stored as their 32 raw bits,
  // so reading back -20 shows that the sign survives the exchange.
  range.items = {static_cast<TW_UINT32>(-1000), 1000, 1, 0, static_cast<TW_UINT32>(-20)};
  range.current_as_one_value = false;
  Capability array;
  array.con_type = TWON_ARRAY;
  array.item_type = TWTY_INT16;
  // An array has no current index, so its first item counts as the current value; 0xFFFF read as
  // INT16 is -1.
  array.items = {0xFFFF, 5};
  array.current_as_one_value = false;
  Script script;
  script.capabilities = {{ICAP_BRIGHTNESS, range}, {CAP_DOUBLEFEEDDETECTION, array}, {ICAP_UNITS, enumeration}};
  auto session = OpenSession(script);
  struct Case {
    std::uint16_t cap;
    std::uint16_t item_type;
    CFix32Value value;
  };
  // The first, second and last cases read the scripted range, array and enumeration; the others
  // read capabilities this script leaves alone.
  const Case cases[] = {
      {ICAP_BRIGHTNESS, TWTY_INT32, CFix32Value::Integer(-20)},
      {CAP_DOUBLEFEEDDETECTION, TWTY_INT16, CFix32Value::Integer(-1)},
      {CAP_FEEDERENABLED, TWTY_BOOL, CFix32Value::Integer(1)},
      {ICAP_MINIMUMWIDTH, TWTY_FIX32, CFix32Value::Scaled(kOne)},
      {CAP_INDICATORS, TWTY_BOOL, CFix32Value::Integer(0)},  // as the open left it
      // The enumeration's CurrentIndex names inches: 0, read without error.
      {ICAP_UNITS, TWTY_UINT16, CFix32Value::Integer(TWUN_INCHES)},
  };
  for (const Case& c : cases) {
    auto got = session->GetCapability(c.cap);
    ASSERT_TRUE(got.ok()) << std::hex << c.cap << ": " << got.status;
    EXPECT_EQ(got.value.item_type, c.item_type) << std::hex << c.cap;
    EXPECT_EQ(got.value.value, c.value) << std::hex << c.cap;
  }
  EXPECT_EQ(session->GetCapability(0x1234).status, kTwCapUnsupported);
}

TEST_F(Capabilities, LengthsAreReadAndSentInInches) {
  Script centimetres;
  centimetres.units = testds::Units::kCentimetresOnly;
  auto session = OpenSession(centimetres);
  ASSERT_EQ(session->units(), TWUN_CENTIMETERS);
  // 2.54 cm reads as 1 inch within 1/65536.
  auto width = session->GetCapability(ICAP_MINIMUMWIDTH);
  ASSERT_TRUE(width.ok());
  // 2.54 has no exact 16.16 form: 2.54 * 65536 is 166461.44, stored as 166461, and dividing that
  // by 2.54 gives 65535.8. The expected value is therefore 65535, one step short of a full inch.
  EXPECT_EQ(width.value.value, CFix32Value::Scaled(65535));
  // 2 inches go out as 5.08 cm.
  ASSERT_EQ(session->SetCapability(ICAP_MINIMUMWIDTH, TWTY_FIX32, TWON_ONEVALUE, false, CFix32Value::Scaled(2 * kOne)),
            kTwOk);
  TW_FIX32 sent = ToTwFix32(FromInches(CFix32Value::Scaled(2 * kOne), TWUN_CENTIMETERS));
  EXPECT_EQ(sent.Whole, 5);
  // A FIX32 is logged as one 32-bit item with the whole part in the low half and the fraction in
  // the high half. The cast to 16 unsigned bits keeps a negative whole part from spreading into
  // the fraction.
  EXPECT_EQ(SetsAfterOpen().back().values,
            std::vector<TW_UINT32>{static_cast<TW_UINT16>(sent.Whole) | static_cast<TW_UINT32>(sent.Frac) << 16});
  // Integers are not lengths to convert.
  ASSERT_EQ(session->SetCapability(ICAP_MINIMUMWIDTH, TWTY_UINT16, TWON_ONEVALUE, false, CFix32Value::Integer(2)),
            kTwOk);
  EXPECT_EQ(SetsAfterOpen().back().values, std::vector<TW_UINT32>{2});
}

TEST_F(Capabilities, SetsOfEveryKindReachTheSource) {
  auto session = OpenSession();
  struct Case {
    std::uint16_t cap;
    std::uint16_t item_type;
    std::uint16_t con_type;
    bool empty;
    CFix32Value value;
    SetRecord logged;
  };
  // The logged records hold raw item bits. -1 as INT16 is 0xFFFF, and -1000 as FIX32 is 0xFC18:
  // the whole part in the low half with a zero fraction. The two array cases differ only in the
  // empty flag, which must log no values in one and a single 0 in the other.
  const Case cases[] = {
      {CAP_FEEDERENABLED, TWTY_BOOL, TWON_ONEVALUE, false, CFix32Value::Integer(1),
       {CAP_FEEDERENABLED, TWON_ONEVALUE, TWTY_BOOL, {1}, {}}},
      {CAP_XFERCOUNT, TWTY_INT16, TWON_ONEVALUE, false, CFix32Value::Integer(-1),
       {CAP_XFERCOUNT, TWON_ONEVALUE, TWTY_INT16, {0xFFFF}, {}}},
      {CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, TWON_ARRAY, true, CFix32Value::Integer(0),
       {CAP_DOUBLEFEEDDETECTION, TWON_ARRAY, TWTY_UINT16, {}, {}}},
      {CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, TWON_ARRAY, false, CFix32Value::Integer(0),
       {CAP_DOUBLEFEEDDETECTION, TWON_ARRAY, TWTY_UINT16, {0}, {}}},
      {ICAP_PIXELTYPE, TWTY_UINT16, TWON_ENUMERATION, false, CFix32Value::Integer(TWPT_RGB),
       {ICAP_PIXELTYPE, TWON_ENUMERATION, TWTY_UINT16, {TWPT_RGB}, {}}},
      {ICAP_BRIGHTNESS, TWTY_FIX32, TWON_ONEVALUE, false, CFix32Value::Integer(-1000),
       {ICAP_BRIGHTNESS, TWON_ONEVALUE, TWTY_FIX32, {0xFC18}, {}}},
  };
  std::vector<SetRecord> expected;
  for (const Case& c : cases) {
    // The answer is ignored on purpose: this loop is about what reaches the source, and the log is
    // compared as a whole afterwards, including its order.
    session->SetCapability(c.cap, c.item_type, c.con_type, c.empty, c.value);
    expected.push_back(c.logged);
  }
  EXPECT_EQ(SetsAfterOpen(), expected);
  // Item types that cannot be sent, and range containers, send nothing.
  EXPECT_EQ(session->SetCapability(ICAP_PIXELTYPE, TWTY_STR32, TWON_ONEVALUE, false, {}), kTwBadValue);
  EXPECT_EQ(session->SetCapability(ICAP_PIXELTYPE, TWTY_UINT16, TWON_RANGE, false, {}), kTwBadValue);
  // An unchanged count shows that both refusals happened before anything was sent.
  EXPECT_EQ(SetsAfterOpen().size(), expected.size());
}

TEST_F(Capabilities, BooleanProbeFindsTheOtherValue) {
  // This capability accepts only 1, so trying the other value fails and the probe must report true
  // alone. The listed one names both values in its enumeration.
  Capability fixed;
  fixed.item_type = TWTY_BOOL;
  fixed.items = {1};
  fixed.accepted = {1};
  Capability listed;
  listed.con_type = TWON_ENUMERATION;
  listed.item_type = TWTY_BOOL;
  listed.items = {1, 0};
  struct Case {
    const char* what;
    std::map<TW_UINT16, Capability> caps;
    std::map<std::pair<TW_UINT16, TW_UINT16>, RawContainer> raw;
    TwStatus status;
    std::vector<bool> values;
  };
  // An empty caps map leaves the source's own feeder capability in place, which can be switched.
  // The hopeless count claims 0xFFFFFFFF items in a block holding one, and must end in
  // kTwLowMemory with no values.
  const Case cases[] = {
      {"switchable one-value", {}, {}, kTwOk, {true, false}},
      {"fixed one-value", {{CAP_FEEDERENABLED, fixed}}, {}, kTwOk, {true}},
      {"enumeration", {{CAP_FEEDERENABLED, listed}}, {}, kTwOk, {true, false}},
      {"hopeless count",
       {},
       {{{CAP_FEEDERENABLED, MSG_GET},
         Raw(TWON_ENUMERATION, blocks::List(TWON_ENUMERATION, TWTY_BOOL, {1}, 2, 0, 0xFFFFFFFF))}},
       kTwLowMemory,
       {}},
  };
  for (const Case& c : cases) {
    Script script;
    script.capabilities = c.caps;
    script.raw = c.raw;
    auto session = OpenSession(script);
    auto got = session->GetBooleanValues(CAP_FEEDERENABLED);
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(got.value, c.values) << c.what;
    // Left at its first value.
    auto now = session->GetCapability(CAP_FEEDERENABLED);
    // Each probe that succeeds lists true first, so the value left behind has to be 1. After a
    // failed probe nothing is expected of the capability.
    if (c.status == kTwOk) {
      EXPECT_EQ(now.value.value.value, 1) << c.what;
    }
  }
}

TEST_F(Capabilities, PaperSourcesAsStrings) {
  auto session = OpenSession();
  auto list = session->GetStringValues(CAP_DS_PAPERSOURCE);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value.strings, (std::vector<std::string>{"Feeder", "Flatbed"}));
  EXPECT_EQ(list.value.current_index, 0);
  EXPECT_EQ(session->SetStringCapability(CAP_DS_PAPERSOURCE, TWTY_STR255, "Flatbed"), kTwOk);
  auto current = session->GetStringCapability(CAP_DS_PAPERSOURCE);
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current.value.item_type, TWTY_STR255);
  EXPECT_EQ(current.value.text, "Flatbed");
  // A string set is logged in the record's text field, with the list of numeric values left empty.
  EXPECT_EQ(SetsAfterOpen().back(), (SetRecord{CAP_DS_PAPERSOURCE, TWON_ONEVALUE, TWTY_STR255, {}, "Flatbed"}));
  // 33 characters do not fit a STR32: refused, nothing sent.
  std::size_t sets = Source().Sets().size();
  EXPECT_EQ(session->SetStringCapability(ICAP_HALFTONES, TWTY_STR32, std::string(33, 'h')), kTwSeqError);
  EXPECT_EQ(session->SetStringCapability(ICAP_HALFTONES, TWTY_STR32, std::string(32, 'h')), kTwCapUnsupported);
  // Only the 32-character string adds a record. It fits the type and goes out, and the source then
  // answers that it lacks the capability; the 33-character one is stopped in the session.
  EXPECT_EQ(Source().Sets().size(), sets + 1);
}

TEST_F(Capabilities, MalformedAnswersAreRefusedAndFreed) {
  std::string long_text(300, 's');
  blocks::Bytes long_string = blocks::Strings(TWON_ONEVALUE, TWTY_STR255, {long_text}, 0);
  RawContainer no_container;
  no_container.no_container = true;
  struct Case {
    const char* what;
    std::uint16_t msg;
    RawContainer raw;
    TwStatus current;  // GetCapability / GetStringCapability
  };
  // The list block beyond its end claims four 4-byte items and index 3 but carries one item. The
  // short one-value has 3 bytes, too few for a 2-byte item type and a 4-byte item. An answer
  // without any container is told apart from a malformed one: kTwBummer instead of kTwBadValue.
  const Case cases[] = {
      {"NumItems 0xFFFFFFFF", MSG_GETCURRENT,
       Raw(TWON_ARRAY, blocks::List(TWON_ARRAY, TWTY_UINT16, {1}, 2, 0, 0xFFFFFFFF)), kTwBadValue},
      {"index out of range", MSG_GETCURRENT,
       Raw(TWON_ENUMERATION, blocks::List(TWON_ENUMERATION, TWTY_UINT16, {1, 2}, 2, 5)), kTwBadValue},
      {"items beyond the block", MSG_GETCURRENT,
       Raw(TWON_ENUMERATION, blocks::List(TWON_ENUMERATION, TWTY_UINT32, {1}, 4, 3, 4)), kTwBadValue},
      {"short one-value", MSG_GETCURRENT, Raw(TWON_ONEVALUE, blocks::Bytes(3)), kTwBadValue},
      {"no container", MSG_GETCURRENT, no_container, kTwBummer},
  };
  for (const Case& c : cases) {
    Script script;
    // The open negotiates indicators, transfer mechanism and units, not the pixel type, so the bad
    // answer stays out of its way and is met first by the read under test.
    script.raw[{ICAP_PIXELTYPE, c.msg}] = c.raw;
    auto session = OpenSession(script);
    EXPECT_EQ(session->GetCapability(ICAP_PIXELTYPE).status, c.current) << c.what;
  }
  // A string longer than 255 characters is cut when read.
  Script strings;
  strings.raw[{CAP_DS_PAPERSOURCE, MSG_GETCURRENT}] = Raw(TWON_ONEVALUE, long_string);
  // No strings at all follow a count of 0xFFFFFFFF, so the list read must give up on the count
  // itself.
  strings.raw[{CAP_DS_PAPERSOURCE, MSG_GET}] =
      Raw(TWON_ENUMERATION, blocks::List(TWON_ENUMERATION, TWTY_STR255, {}, 256, 0, 0xFFFFFFFF));
  auto session = OpenSession(strings);
  auto current = session->GetStringCapability(CAP_DS_PAPERSOURCE);
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current.value.text, std::string(255, 's'));
  EXPECT_EQ(session->GetStringValues(CAP_DS_PAPERSOURCE).status, kTwLowMemory);
}

// Handles the source should not have freed are refused, not followed.
TEST_F(Capabilities, SourcesThatFreeTheWrongHandles) {
  Script freeing;
  // The source frees the container of each set, which the session still owns. Both kinds of set
  // must nevertheless answer 0.
  freeing.frees_what_it_is_sent = true;
  auto session = OpenSession(freeing);
  EXPECT_EQ(session->SetCapability(CAP_FEEDERENABLED, TWTY_BOOL, TWON_ONEVALUE, false, CFix32Value::Integer(0)), kTwOk);
  EXPECT_EQ(session->SetStringCapability(CAP_DS_PAPERSOURCE, TWTY_STR255, "Flatbed"), kTwOk);

  RawContainer stale = Raw(TWON_ONEVALUE, blocks::OneValue(TWTY_UINT16, 1));
  // The source answers with a handle it has already freed, so the read has to fail on the handle
  // before looking at any bytes.
  stale.freed_container = true;
  Script stale_answer;
  stale_answer.raw[{ICAP_PIXELTYPE, MSG_GETCURRENT}] = stale;
  session = OpenSession(stale_answer);
  EXPECT_EQ(session->GetCapability(ICAP_PIXELTYPE).status, kTwLowMemory);
}

TEST_F(Capabilities, UnitListsFromEveryKind) {
  // Inches refused once: the open walks the source's whole 32-bit range for
  // another unit, within its bound, in whole steps.
  Script script;
  script.faults = {{DAT_CAPABILITY, MSG_SET, ICAP_UNITS, Fault::Kind::kFail, TWCC_BADVALUE, 0, 1}};
  // The same raw answer serves the open and the later list read: 0 to 0xFFFFFFFF in steps of 1,
  // with 5 as current.
  script.raw[{ICAP_UNITS, MSG_GET}] = Raw(TWON_RANGE, blocks::Range(TWTY_UINT32, 0, 0xFFFFFFFF, 1, 5));
  auto session = OpenSession(script);
  EXPECT_EQ(session->units(), TWUN_INCHES);
  auto units = session->GetCapabilityValues(ICAP_UNITS);
  ASSERT_TRUE(units.ok());
  ASSERT_EQ(units.value.values.size(), kMaxRangeValues);
  // The list starts at 0 and grows by 1, so each value equals its index and the last one kept is
  // the bound less one.
  EXPECT_EQ(units.value.values.back(), CFix32Value::Integer(kMaxRangeValues - 1));
}

}  // namespace
