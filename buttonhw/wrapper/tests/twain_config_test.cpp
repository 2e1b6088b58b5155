// The wrapper's set-up and negotiation against the test data source: the
// ordered sets each description makes, the open and its refusals, the
// status mapping and the tone tables.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "buttonhw/records/scan_info_buffers.h"
#include "buttonhw/session/session_table.h"
#include "buttonhw/wrapper/tests/wrap_fixture.h"
#include "platform/registry/registry_key.h"

using namespace twain;
using namespace buttonhw_testing;
using testds::Fault;
using testds::Script;
using testds::SetRecord;
using Sets = std::vector<SetRecord>;

namespace {

// Sets every negotiation of a sheet-fed description starts with: no
// indicators, memory transfers, the feeder probed (off and on again),
// medium sensing off (the feeder can be switched), the feeder off (sheet
// fed), endless transfers and simplex on a duplex-capable path.
Sets Head() {
  // The transfer count of -1 is expected as its unsigned 16-bit pattern, 0xFFFF.
  return {Set(CAP_INDICATORS, TWTY_BOOL, 0),         Set(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY),
          Set(CAP_FEEDERENABLED, TWTY_BOOL, 0),      Set(CAP_FEEDERENABLED, TWTY_BOOL, 1),
          Set(CAP_AUTOMATICSENSEMEDIUM, TWTY_BOOL, 0), Set(CAP_FEEDERENABLED, TWTY_BOOL, 0),
          Set(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF),    Set(CAP_DUPLEXENABLED, TWTY_BOOL, 0)};
}

// The image options with no option text but rotation 0.
Sets PlainOptions(std::int64_t length_detection = 0) {
  // Only length detection varies between the users of this list; the colour case passes 1. Cases
  // whose option text switches one of the other entries on write out their own list instead.
  return {Set(ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, 0),
          Set(ICAP_AUTOMATICLENGTHDETECTION, TWTY_BOOL, length_detection),
          Set(ICAP_AUTOMATICDESKEW, TWTY_BOOL, 0),
          Set(ICAP_AUTOMATICCOLORENABLED, TWTY_BOOL, 0),
          Set(ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, TWBP_DISABLE),
          Set(CAP_DS_EDGECLEANUP, TWTY_INT32, 0),
          Set(ICAP_FILTER, TWTY_UINT16, TWFT_NONE)};
}

// Appends the parts in the order given. The order matters, because the result is compared element
// by element with what the source recorded.
Sets Join(std::initializer_list<Sets> parts) {
  Sets all;
  for (const Sets& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Switching detection off is expected as an array container without items, while the case that
// switches it on expects a set of TWDF_ULTRASONIC.
const SetRecord kNoDoubleFeed{CAP_DOUBLEFEEDDETECTION, TWON_ARRAY, TWTY_UINT16, {}, {}};

// One row of the negotiation table: how to alter the default description and the default source,
// and what Config must then send. An empty function means no alteration, or no extra check.
struct NegotiationCase {
  const char* name;
  const char* options;  // nullptr: Value 0
  std::function<void(_JLSCANINFO&)> describe;
  std::function<void(Script&)> script;
  Sets expected;
  // Runs after Config with the description as Config left it, so a case can look at the window and
  // row sizes that were adjusted.
  std::function<void(const _JLSCANINFO&, testds::Control&)> check;
};

class Negotiation : public WrapTest {};

// Each round starts from a default description and a newly opened source, runs Config once and
// compares the complete ordered list of sets. The named pieces below are the stretches that
// several cases share, so a change in the order Config sends things shows up in many cases at
// once.
TEST_F(Negotiation, EachDescriptionSendsItsOrderedSets) {
  const Sets plain_bitonal = {Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), Set(ICAP_FILTER, TWTY_UINT16, TWFT_NONE),
                              SetFix(ICAP_THRESHOLD, 127)};
  // The pixel type comes a second time here, after the mode-specific sets have already sent it;
  // the lists keep the repeat because the comparison counts every set.
  const Sets pixel_and_resolution = {Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW),
                                     Set(ICAP_COMPRESSION, TWTY_UINT16, TWCP_NONE), SetFix(ICAP_XRESOLUTION, 300)};
  const Sets neutral_tone = {SetFix(ICAP_BRIGHTNESS, 0), SetFix(ICAP_CONTRAST, 0)};
  // Every case ends by switching the feeder off, though Head has already left it off.
  const Sets feeder_off = {Set(CAP_FEEDERENABLED, TWTY_BOOL, 0)};
  const Sets mirror_off = {Set(CAP_DS_MIRROR, TWTY_BOOL, 0), kNoDoubleFeed};

  // The option texts separate their entries with semicolons in one case and spaces in another, and
  // both must parse. RotateImage=4 asks for automatic rotation, so that case expects neither a
  // fixed rotation nor a back-side set despite FlipBackSide=1; RotateImage=1 expects both.
  // EdgeCleanup=2 is sent as 1. The dynamic-threshold list has no neutral tone near its end, since
  // a brightness of 0 sent there would replace the 600 sent earlier.
  const NegotiationCase cases[] = {
      {"value 0: no noise filter, rotation 0",
       nullptr,
       {},
       {},
       Join({Head(), plain_bitonal, pixel_and_resolution, mirror_off, PlainOptions(),
             {SetFix(ICAP_ROTATION, 0)}, neutral_tone, feeder_off}),
       {}},
      {"dynamic threshold from BDR=2 at intensity 75 over a source brightness of 200",
       "BDR=2",
       [](_JLSCANINFO& info) { info.Intensity = 75; },
       [](Script& script) { script.capabilities[ICAP_BRIGHTNESS].items = {200}; },
       Join({Head(),
             {Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), Set(ICAP_BITDEPTHREDUCTION, TWTY_UINT16, TWBR_DYNAMICTHRESHOLD),
              SetFix(ICAP_BRIGHTNESS, 600), SetFix(ICAP_CONTRAST, 0),
              Set(ICAP_BITDEPTHREDUCTION, TWTY_UINT16, TWBR_DYNAMICTHRESHOLD), Set(ICAP_NOISEFILTER, TWTY_INT32, 0),
              Set(ICAP_FILTER, TWTY_UINT16, TWFT_NONE)},
             pixel_and_resolution, mirror_off, PlainOptions(), {SetFix(ICAP_ROTATION, 0)}, feeder_off}),
       {}},
      {"halftone, despeckle, auto-rotate (never the back-side flip)",
       "BDR=3;Despeckle=1;RotateImage=4;FlipBackSide=1;AutoCrop=1",
       {},
       {},
       Join({Head(),
             {Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), Set(ICAP_BITDEPTHREDUCTION, TWTY_UINT16, TWBR_HALFTONE),
              SetText(ICAP_HALFTONES, TWTY_STR32, "Bayer"), Set(ICAP_NOISEFILTER, TWTY_INT32, 1),
              Set(ICAP_FILTER, TWTY_UINT16, TWFT_NONE), SetFix(ICAP_THRESHOLD, 127)},
             pixel_and_resolution, mirror_off,
             {Set(ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, 1), Set(ICAP_AUTOMATICLENGTHDETECTION, TWTY_BOOL, 1),
              Set(ICAP_AUTOMATICDESKEW, TWTY_BOOL, 0), Set(ICAP_AUTOMATICCOLORENABLED, TWTY_BOOL, 0),
              Set(ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, TWBP_DISABLE), Set(CAP_DS_EDGECLEANUP, TWTY_INT32, 0),
              Set(ICAP_FILTER, TWTY_UINT16, TWFT_NONE), Set(ICAP_AUTOMATICROTATE, TWTY_BOOL, 1)},
             neutral_tone, feeder_off}),
       {}},
      {"rotation 90 with the back-side flip, red dropped by the record, blank pages removed",
       "RotateImage=1 FlipBackSide=0 BlankPageRemoval=1 EdgeCleanup=2",
       [](_JLSCANINFO& info) { info.ColorDropOut = 0xFF; },
       {},
       Join({Head(),
             {Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), Set(ICAP_NOISEFILTER, TWTY_INT32, 0),
              Set(ICAP_FILTER, TWTY_UINT16, TWFT_RED), SetFix(ICAP_THRESHOLD, 127)},
             pixel_and_resolution, mirror_off,
             {Set(ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, 0), Set(ICAP_AUTOMATICLENGTHDETECTION, TWTY_BOOL, 0),
              Set(ICAP_AUTOMATICDESKEW, TWTY_BOOL, 0), Set(ICAP_AUTOMATICCOLORENABLED, TWTY_BOOL, 0),
              Set(ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, TWBP_AUTO), Set(CAP_DS_EDGECLEANUP, TWTY_INT32, 1),
              Set(ICAP_FILTER, TWTY_UINT16, TWFT_RED), SetFix(ICAP_ROTATION, 90),
              Set(CAP_DS_FLIPBACKSIDE, TWTY_BOOL, 0)},
             neutral_tone, feeder_off}),
       {}},
      {"a window narrower than the source's minimum width is widened",
       nullptr,
       [](_JLSCANINFO& info) {
         // 100 pixels at 300 per inch are a third of an inch, and 100 bits need 13 bytes.
         info.Window = {0, 0, 100, 3300};
         info.WidthPixels = 100;
         info.WidthBytes = 13;
       },
       {},
       Join({Head(), plain_bitonal, pixel_and_resolution, mirror_off, PlainOptions(), {SetFix(ICAP_ROTATION, 0)},
             neutral_tone, feeder_off}),
       [](const _JLSCANINFO& info, testds::Control& source) {
         // The one-inch minimum makes 300 pixels at 300 per inch. The row follows: 300 bits take
         // 38 bytes, rounded up to 40.
         EXPECT_EQ(info.WidthPixels, 300);
         EXPECT_EQ(info.WidthBytes, 40);
         EXPECT_EQ(info.Window.xExtent, 300);
         ASSERT_EQ(source.Layouts().size(), 1u);
         EXPECT_EQ(source.Layouts()[0].Frame.Right.Whole, 1);
       }},
      {"a centimetre-only source's minimum of 2.54 cm gives 299 pixels",
       nullptr,
       [](_JLSCANINFO& info) {
         info.Window = {0, 0, 100, 3300};
         info.WidthPixels = 100;
         info.WidthBytes = 13;
       },
       [](Script& script) {
         // The source now counts in centimetres, so 40 is room enough for the 3300 rows, which are
         // 11 inches or 27.94 cm. The expected resolution splits into the whole part 118 and a
         // fraction of about 0.11024 * 65536 = 7224.
         script.units = testds::Units::kCentimetresOnly;
         script.capabilities[ICAP_PHYSICALHEIGHT].items = {40};
       },
       // 300 per inch is 118.11 per centimetre.
       Join({Head(), plain_bitonal,
             {Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), Set(ICAP_COMPRESSION, TWTY_UINT16, TWCP_NONE),
              SetFix(ICAP_XRESOLUTION, 118, 7224)},
             mirror_off, PlainOptions(), {SetFix(ICAP_ROTATION, 0)}, neutral_tone, feeder_off}),
       [](const _JLSCANINFO& info, testds::Control&) {
         // 2.54 has no exact value in 16 fractional bits: 166461 / 65536 converts to slightly less
         // than one inch, so the pixel count is just under 300 and loses its fraction.
         EXPECT_EQ(info.WidthPixels, 299);
         EXPECT_EQ(info.Window.xExtent, 299);
       }},
      {"a window away from the origin is moved there; a long page, double feed and an endorser",
       nullptr,
       [](_JLSCANINFO& info) {
         // The extents are the right and bottom edges, not sizes: the page is 2650 - 100 = 2550
         // pixels wide and 5000 - 200 = 4800 rows long.
         info.Window = {100, 200, 2650, 5000};
         info.AutoBack = 0x100;
         info.ScanDirection = 1;
         info.Endorser = 7;
         info.Mirror = 1;
       },
       {},
       Join({Head(), plain_bitonal, pixel_and_resolution,
             {Set(CAP_DS_LONGPAPER, TWTY_BOOL, 1), Set(CAP_DS_LONGPAPERLIMIT, TWTY_BOOL, 0),
              Set(CAP_DS_MIRROR, TWTY_BOOL, 1), Set(CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, TWDF_ULTRASONIC),
              Set(CAP_DOUBLEFEEDDETECTIONRESPONSE, TWTY_UINT16, TWDP_STOPANDWAIT), Set(CAP_AUTOFEED, TWTY_BOOL, 0),
              Set(CAP_DS_ENDORSER, TWTY_UINT16, 7)},
             PlainOptions(), {SetFix(ICAP_ROTATION, 0)}, neutral_tone, feeder_off}),
       [](const _JLSCANINFO& info, testds::Control& source) {
         // Moving the window keeps its size, so the old left and top are taken off the extents as
         // well.
         EXPECT_EQ(info.Window.xPos, 0);
         EXPECT_EQ(info.Window.yPos, 0);
         EXPECT_EQ(info.Window.xExtent, 2550);
         EXPECT_EQ(info.Window.yExtent, 4800);
         ASSERT_EQ(source.Layouts().size(), 1u);
         const TW_FRAME frame = source.Layouts()[0].Frame;
         EXPECT_EQ(frame.Left.Whole, 0);
         EXPECT_EQ(frame.Right.Whole, 8);  // 8.5 inches
         // Frame fractions count in 65536ths, so half an inch is 0x8000.
         EXPECT_EQ(frame.Right.Frac, 0x8000);
         // 4800 rows at 300 per inch.
         EXPECT_EQ(frame.Bottom.Whole, 16);
       }},
      {"colour with the source's tone curve and JPEG at the default quality",
       nullptr,
       [](_JLSCANINFO& info) {
         info.SupportedDataTypes |= JLSCANMODE_USE_VRS_GAMMA;
         info.DataType = JLSCANMODE_COLOR;
         info.Compression = 1;
         // With the tone left to the source this setting must not reach the picture twice: the
         // case expects brightness 0 and a straight response curve.
         info.Intensity = 80;
         info.AutoBack = 0x800;
       },
       {},
       Join({Head(),
             {Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), Set(ICAP_COMPRESSION, TWTY_UINT16, TWCP_JPEG),
              Set(CAP_DS_JPEGFLAG, TWTY_BOOL, 1), Set(ICAP_JPEGQUALITY, TWTY_INT16, 80),
              SetFix(ICAP_XRESOLUTION, 300), Set(CAP_DS_TONEMODE, TWTY_UINT16, 2), Set(CAP_DS_TONEFLAG, TWTY_BOOL, 1)},
             mirror_off, PlainOptions(1), {SetFix(ICAP_ROTATION, 0)}, neutral_tone,
             {Set(ICAP_OVERSCAN, TWTY_UINT16, 1)}, feeder_off}),
       [](const _JLSCANINFO&, testds::Control& source) {
         auto responses = source.ToneResponses();
         ASSERT_EQ(responses.size(), 1u);
         EXPECT_EQ(responses[0].first, DAT_RGBRESPONSE);
         // A straight curve maps each level to itself in all three channels, and each element must
         // also carry its own index.
         for (int i = 0; i < 256; ++i) {
           const TW_ELEMENT8& e = responses[0].second[i];
           ASSERT_TRUE(e.Index == i && e.Channel1 == i && e.Channel2 == i && e.Channel3 == i) << i;
         }
       }},
  };
  for (const NegotiationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Config writes into the description, as the widened windows show, so no case may inherit the
    // one before.
    info_ = default_scan_info();
    if (c.describe) c.describe(info_);
    Script script = ScannerScript();
    if (c.script) c.script(script);
    auto wrap = Opened(script);
    std::string text = c.options != nullptr ? c.options : "";
    // One byte more than the text, for its terminating zero.
    std::vector<std::byte> buffer(text.size() + 1);
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    // Stays in scope until the end of the round, so the token is still registered while Config
    // runs.
    ScanInfoBuffer registered(buffer);
    // A case without options passes 0 rather than the token of an empty text.
    info_.Value = c.options != nullptr ? registered.token() : 0;
    EXPECT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_OK);
    // The sets made by Initialize are left out; the rest must match in order, values and number.
    EXPECT_EQ(SetsAfterInitialize(), c.expected);
    if (c.check) c.check(info_, Source());
  }
}

TEST_F(Negotiation, CapUnsupportedEndsConfigOnlyWhereItMatters) {
  // The open tolerates it on the indicators; Initialize on the two feeder
  // sets; Config not on the indicators.
  Script script = ScannerScript();
  // Still in force when Config sends the indicators again as its first set, which is what ends
  // Config with a failure.
  script.faults.push_back({DAT_CAPABILITY, MSG_SET, CAP_INDICATORS, Fault::Kind::kFail, TWCC_CAPUNSUPPORTED});
  script.faults.push_back({DAT_CAPABILITY, MSG_SET, CAP_FEEDERENABLED, Fault::Kind::kFail, TWCC_CAPUNSUPPORTED, 0, 1});
  script.faults.push_back({DAT_CAPABILITY, MSG_SET, CAP_AUTOMATICSENSEMEDIUM, Fault::Kind::kFail, TWCC_CAPUNSUPPORTED, 0, 1});
  auto wrap = Opened(script);
  // A key other than 0 shows that Initialize went through in spite of the refused sets.
  EXPECT_NE(wrap->session_key(), 0);
  EXPECT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_FAIL);
}

TEST_F(Negotiation, ASourceThatCannotListItsFeederValuesSensesTheMedium) {
  // Not a bummer, so Config goes on; the list it could not give has fewer
  // than two values.
  Script script = ScannerScript();
  // Only reading the list fails; setting the feeder still works, as the expected sets show.
  script.faults.push_back({DAT_CAPABILITY, MSG_GET, CAP_FEEDERENABLED, Fault::Kind::kFail, TWCC_CAPUNSUPPORTED});
  auto wrap = Opened(script);
  EXPECT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_OK);
  const Sets sets = SetsAfterInitialize();
  ASSERT_GE(sets.size(), 4u);
  // The first two sets are the indicators and the transfer mechanism. Where Head expects the
  // feeder to be probed off and on, this source gets medium sensing switched on at once, and then
  // the feeder off.
  EXPECT_EQ(sets[2], Set(CAP_AUTOMATICSENSEMEDIUM, TWTY_BOOL, 1));
  EXPECT_EQ(sets[3], Set(CAP_FEEDERENABLED, TWTY_BOOL, 0));
}

// Each case spoils one property of an otherwise good description. The number of recorded sets
// before and after Config tells whether the refusal came before the source was touched.
TEST_F(Negotiation, BadDescriptionsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void(_JLSCANINFO&)> spoil;
  };
  const Case cases[] = {
      {"zero horizontal resolution", [](_JLSCANINFO& i) { i.Xresolution = 0; }},
      {"zero vertical resolution", [](_JLSCANINFO& i) { i.Yresolution = 0; }},
      {"negative resolution", [](_JLSCANINFO& i) { i.Xresolution = -300; }},
      {"empty window", [](_JLSCANINFO& i) { i.Window.xExtent = i.Window.xPos; }},
      {"reversed window", [](_JLSCANINFO& i) { i.Window = {100, 100, 50, 3300}; }},
      {"negative origin", [](_JLSCANINFO& i) { i.Window.yPos = -5; }},
      {"negative row length", [](_JLSCANINFO& i) { i.WidthBytes = -4; }},
      {"overflowing row length", [](_JLSCANINFO& i) { i.WidthBytes = INT32_MAX; }},
      {"no bits per pixel", [](_JLSCANINFO& i) { i.PixelBits = 0; }},
      {"an option token nobody registered", [](_JLSCANINFO& i) { i.Value = 0x7FFFFFF0; }},
  };
  auto wrap = Opened();
  for (const Case& c : cases) {
    info_ = default_scan_info();
    c.spoil(info_);
    // One open source serves all cases and its record keeps growing, so only the difference
    // counts.
    std::size_t before = Source().Sets().size();
    EXPECT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_FAIL) << c.name;
    // The overflowing row is refused after the capabilities were sent.
    if (info_.WidthBytes != INT32_MAX) {
      EXPECT_EQ(Source().Sets().size(), before) << c.name;
    }
  }
  // Without Initialize there is no session, so even the good default description is refused.
  CTWAINwrap closed;
  info_ = default_scan_info();
  EXPECT_EQ(closed.Config(info_), JLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(closed.ConfigDSData(info_), JLHARDWARE_STATUS_FAIL);
}

class Initialization : public WrapTest {};

// Follows one session from open to close: the key it takes, the sets the open makes, and what
// Uninitialize gives back.
TEST_F(Initialization, OpensUnderTheSmallestFreeKeyWithTheApplicationsIdentity) {
  // Occupies key 1, so the smallest free key for the wrapper is 2.
  int taken = SessionTable::Instance().ReserveKey();
  ASSERT_EQ(taken, 1);
  auto wrap = Opened();
  EXPECT_EQ(wrap->session_key(), 2);
  // The session key doubles as the application id that the source sees.
  EXPECT_EQ(Source().AppId(), 2u);
  auto session = SessionTable::Instance().Find(2);
  ASSERT_NE(session, nullptr);
  // State 4 is an open source that is not yet enabled.
  EXPECT_EQ(session->state(), 4);
  // After the open's three sets: the feeder and medium sensing on.
  auto sets = Source().Sets();
  ASSERT_EQ(sets.size(), 5u);
  EXPECT_EQ(sets[3], Set(CAP_FEEDERENABLED, TWTY_BOOL, 1));
  EXPECT_EQ(sets[4], Set(CAP_AUTOMATICSENSEMEDIUM, TWTY_BOOL, 1));
  // Closing undoes all three traces of the session: the open source, the entry in the table and
  // the wrapper's own key.
  EXPECT_EQ(wrap->Uninitialize(info_), JLHARDWARE_STATUS_OK);
  EXPECT_FALSE(Source().IsOpen());
  EXPECT_EQ(SessionTable::Instance().Find(2), nullptr);
  EXPECT_EQ(wrap->session_key(), 0);
  // The test reserved this key itself, so no wrapper will release it.
  SessionTable::Instance().Remove(taken);
}

// Whatever makes Initialize fail, nothing may remain: no key, no open source and no table entry.
TEST_F(Initialization, RefusalsAnswerTheirStatusAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    const char* path;
    _JLSTATUS expected;
  };
  // The first three fail at the open itself. In the last two the source is already open when a set
  // throws, so Initialize has to close it again. The same two sets are tolerated when they merely
  // answer that the capability is unsupported; an exception is not.
  const Case cases[] = {
      {"busy", {{DAT_IDENTITY, MSG_OPENDS, 0, Fault::Kind::kFail, TWCC_MAXCONNECTIONS}}, kSourcePath,
       JLHARDWARE_STATUS_DRIVERBUSY},
      {"offline", {{DAT_IDENTITY, MSG_OPENDS, 0, Fault::Kind::kFail, TWCC_CHECKDEVICEONLINE}}, kSourcePath,
       JLHARDWARE_STATUS_NOTFOUND},
      {"other refusal", {{DAT_IDENTITY, MSG_OPENDS, 0, Fault::Kind::kFail, TWCC_BADVALUE}}, kSourcePath,
       JLHARDWARE_STATUS_FAIL},
      {"no such source", {}, "C:\\Windows\\twain_32\\missing.ds", JLHARDWARE_STATUS_FAIL},
      {"the feeder set throws",
       {{DAT_CAPABILITY, MSG_SET, CAP_FEEDERENABLED, Fault::Kind::kThrow}}, kSourcePath, JLHARDWARE_STATUS_FAIL},
      {"the sensing set throws",
       {{DAT_CAPABILITY, MSG_SET, CAP_AUTOMATICSENSEMEDIUM, Fault::Kind::kThrow}}, kSourcePath,
       JLHARDWARE_STATUS_FAIL},
  };
  for (const Case& c : cases) {
    Script script = ScannerScript();
    script.faults = c.faults;
    Source().Reset(script);
    CTWAINwrap wrap;
    EXPECT_EQ(wrap.Initialize(info_, c.path), c.expected) << c.name;
    EXPECT_EQ(wrap.session_key(), 0) << c.name;
    EXPECT_FALSE(Source().IsOpen()) << c.name;
    // A leaked session would sit under key 1, the first one free.
    EXPECT_EQ(SessionTable::Instance().Find(1), nullptr) << c.name;
  }
}

// The source is bound to the unit the wrapper was given, by its identity's
// product name at the open; without a unit it is opened as itself.
TEST_F(Initialization, TheSourceIsOpenedForTheUnitItServes) {
  for (const std::string unit : {"Kestrelon Duneskipper 9X #2", ""}) {
    Source().Reset(ScannerScript());
    CTWAINwrap wrap;
    wrap.SetSourceUnit(unit);
    ASSERT_EQ(wrap.Initialize(info_, kSourcePath), JLHARDWARE_STATUS_OK) << unit;
    // The source reports the identity it was opened with, so an empty unit shows up as the
    // source's own product name.
    EXPECT_EQ(Source().OpenedAs(), unit.empty() ? std::string("Test Source") : unit);
    EXPECT_EQ(wrap.Uninitialize(info_), JLHARDWARE_STATUS_OK);
  }
}

// Initialize on an open wrapper has to release the old session before it reserves a key. Were the
// old entry still in the table, the new key would differ from the first.
TEST_F(Initialization, ASecondInitializeClosesTheFirstSource) {
  auto wrap = Opened();
  int first = wrap->session_key();
  Source().Reset(ScannerScript());
  EXPECT_EQ(wrap->Initialize(info_, kSourcePath), JLHARDWARE_STATUS_OK);
  EXPECT_EQ(wrap->session_key(), first);  // the first key was freed and is taken again
  EXPECT_TRUE(Source().IsOpen());
}

// The return code is looked at first and the condition code matters only for a failure. A paper
// jam packed with TWRC_CANCEL is therefore a user cancel, and a bummer packed with
// TWRC_CHECKSTATUS is still OK.
TEST(StatusMapping, ReturnAndConditionCodes) {
  struct Case {
    TwStatus packed;
    _JLSTATUS expected;
  };
  // Conditions 0x8000 to 0x8002 have statuses of their own, and 0x8003 is the first past them,
  // which falls back to the general failure. Unexpected return codes end there too, with or
  // without a known meaning.
  const Case cases[] = {
      {0, JLHARDWARE_STATUS_OK},
      {PackStatus(TWCC_BUMMER, TWRC_CHECKSTATUS), JLHARDWARE_STATUS_OK},
      {TWRC_XFERDONE, JLHARDWARE_STATUS_OK},
      {TWRC_CANCEL, JLHARDWARE_STATUS_USERCANCEL},
      {PackStatus(TWCC_PAPERJAM, TWRC_CANCEL), JLHARDWARE_STATUS_USERCANCEL},
      {PackStatus(TWCC_LOWMEMORY, TWRC_FAILURE), JLHARDWARE_STATUS_OUT_OF_MEMORY},
      {PackStatus(TWCC_NODS, TWRC_FAILURE), JLHARDWARE_STATUS_OUT_OF_MEMORY},
      {PackStatus(TWCC_MAXCONNECTIONS, TWRC_FAILURE), JLHARDWARE_STATUS_DRIVERBUSY},
      {PackStatus(TWCC_PAPERJAM, TWRC_FAILURE), JLHARDWARE_STATUS_PAPERJAM},
      {PackStatus(TWCC_PAPERDOUBLEFEED, TWRC_FAILURE), JLHARDWARE_STATUS_DOUBLE_FEED},
      {PackStatus(TWCC_CHECKDEVICEONLINE, TWRC_FAILURE), JLHARDWARE_STATUS_NOTFOUND},
      {PackStatus(TWCC_INTERLOCK, TWRC_FAILURE), JLHARDWARE_STATUS_LIDOPEN},
      {PackStatus(TWCC_NOMEDIA, TWRC_FAILURE), JLHARDWARE_STATUS_ADF_EMPTY},
      {PackStatus(0x8000, TWRC_FAILURE), JLHARDWARE_STATUS_DOCSKEW},
      {PackStatus(0x8001, TWRC_FAILURE), JLHARDWARE_STATUS_SHIPLOCK},
      {PackStatus(0x8002, TWRC_FAILURE), JLHARDWARE_STATUS_BLANK_PAGE},
      {PackStatus(0x8003, TWRC_FAILURE), JLHARDWARE_STATUS_FAIL},
      {kTwBummer, JLHARDWARE_STATUS_FAIL},
      {kTwSeqError, JLHARDWARE_STATUS_FAIL},
      {TWRC_NOTDSEVENT, JLHARDWARE_STATUS_FAIL},
      {0xFFFF, JLHARDWARE_STATUS_FAIL},
  };
  // The mapping needs only the packed status, so no source is opened.
  CTWAINwrap wrap;
  for (const Case& c : cases) EXPECT_EQ(wrap.MapTWAINStatus(c.packed), c.expected) << std::hex << c.packed;
}

// Checks the curve by its properties rather than by stored values: neutral settings change almost
// nothing, settings beyond the range equal those at its edge, and the table size is limited in
// both directions.
TEST(GammaTable, CurveClampsItsInputsAndSizes) {
  CTWAINwrap wrap;
  // Builds a 256-entry table of single bytes from the default description, with only these two
  // settings changed.
  auto table_at = [&](std::int32_t intensity, std::int32_t contrast) {
    _JLSCANINFO info = default_scan_info();
    info.Intensity = intensity;
    info.Contrast = contrast;
    std::array<std::uint8_t, 256> table{};
    EXPECT_TRUE(wrap.BuildGammaTable(0, info, table, 256));
    return table;
  };
  auto neutral = table_at(50, 50);
  // One level of difference is allowed for rounding.
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(neutral[i], i, 1) << i;
  // Both settings are held to 10 to 90, so 0 gives the same curve as 10 and 100 the same as 90.
  EXPECT_EQ(table_at(0, 50), table_at(10, 50));
  EXPECT_EQ(table_at(100, 100), table_at(90, 90));
  // The extreme integers must be clamped before any arithmetic, which they could overflow.
  EXPECT_EQ(table_at(INT32_MIN, INT32_MAX), table_at(10, 90));
  auto bright = table_at(90, 50);
  // Brightening lifts the darker levels but keeps white at 255.
  EXPECT_EQ(bright[255], 255);
  EXPECT_GT(bright[64], neutral[64]);

  _JLSCANINFO info = default_scan_info();
  // Room for exactly 65536 entries of two bytes. The 70000 entries asked for below must be cut to
  // that number, or the writing would run past the end.
  std::vector<std::uint8_t> wide(2 * 65536);
  ASSERT_TRUE(wrap.BuildGammaTable(0, info, wide, 70000));
  // Entries are stored low byte first.
  auto entry = [&](std::size_t i) { return wide[2 * i] | wide[2 * i + 1] << 8; };
  EXPECT_EQ(entry(65535), 65535);
  // The curve may stay level but never fall, so a lighter input cannot come out darker.
  for (std::size_t i = 1; i < 65536; ++i) ASSERT_GE(entry(i), entry(i - 1)) << i;

  std::array<std::uint8_t, 256> table{};
  // 256 entries are the least a table may have.
  EXPECT_FALSE(wrap.BuildGammaTable(0, info, table, 255));
  EXPECT_FALSE(wrap.BuildGammaTable(0, info, table, 65536));  // too small a table for 16-bit entries
  CTWAINwrapOver over;
  info.Intensity = 90;
  // The derived wrapper ignores the intensity of 90 and fills in a straight table.
  ASSERT_TRUE(over.BuildGammaTable(1, info, table, 256));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i);
}

// Runs against the machine root of its base class and writes the registry value that switches the
// tuning on. The tests compare a straight table before and after the call.
class ToneTuning : public platform::testing::MachineRootTest {
 protected:
  // Without a value the key is created but left empty, which tests a missing setting separately
  // from one that is 0.
  void Enable(std::optional<std::uint32_t> value) {
    platform::RegistryKey key;
    // Opens the 64-bit view of the registry, whatever the bitness of the test itself.
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create("SOFTWARE\\Kestrelon\\Jumplink 4.0\\Global\\TuneGammaForVRS",
                          platform::kKeyAllAccess | platform::kKeyWow64_64Key, key),
              platform::kErrorSuccess);
    if (value) {
      ASSERT_EQ(key.set_dword("Enabled", *value), platform::kErrorSuccess);
    }
  }
  static std::array<std::uint8_t, 256> Identity() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
    return table;
  }
};

TEST_F(ToneTuning, OnlyEnabledOneChangesTheTable) {
  // The value missing, 0 and 2: anything other than 1 counts as off, so a plain test for non-zero
  // would fail here.
  for (std::optional<std::uint32_t> value : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0},
                                             std::optional<std::uint32_t>{2}}) {
    Enable(value);
    auto table = Identity();
    // Brightness 100 and contrast 0 are far from neutral, so a tuning applied by mistake would
    // show in the table.
    TuneGammaForVRS(100, 0, table);
    EXPECT_EQ(table, Identity());
  }
}

// The tuning changes the table in place, so each setting starts from its own straight table.
TEST_F(ToneTuning, FullBrightnessBrightensRatherThanWrapping) {
  Enable(1);
  auto neutral = Identity();
  TuneGammaForVRS(50, 50, neutral);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(neutral[i], i, 1) << i;
  auto full = Identity();
  TuneGammaForVRS(100, 50, full);
  EXPECT_GE(full[128], 250);  // 100 % is the top of the curve, not its bottom
  auto dark = Identity();
  TuneGammaForVRS(0, 50, dark);
  // At the other end of the range even the light level 200 drops to black.
  EXPECT_EQ(dark[200], 0);
  auto huge = Identity();
  // Here the range is 0 to 100, so these extremes must equal brightness 100 and contrast 0.
  TuneGammaForVRS(INT32_MAX, INT32_MIN, huge);
  auto clamped = Identity();
  TuneGammaForVRS(100, 0, clamped);
  EXPECT_EQ(huge, clamped);
}

}  // namespace
