// The function tracer: entry, parameter and exit lines under the flags.
#include "common/logging/func_trace.h"

#include <gtest/gtest.h>

#include "common/logging/log_client.h"
#include "common/logging/tests/capture_sink.h"

namespace common {
namespace {

using testing::CaptureSink;

// Checks which lines the function tracer writes under which flag words, how it prints results and
// output parameters, and whose logging block governs a traced method. FuncTraceTest goes through
// the trace macro in a logging class, MostDerivedBlockTest runs one base method on three levels of
// a class tree, and TraceLines builds CFuncTrace directly on its own flag words. Output parameters
// and the exit line appear when the tracer is destroyed, so a test must end the tracer before it
// reads them from the sink.
class Scanner {
  DUNE9X_LOGGING_BLOCK("CMRVHALScannerBase Interface")
 public:
  std::int32_t LockScanner(long lPID, std::uint32_t* lpStatus) {
    // Declared before the tracer, so it is destroyed after it and can still be read for the exit
    // line.
    std::int32_t hr = 0;
    KES_TRACE_METHOD(trace, "CMRVHALScannerBase::raw_LockScanner");
    // Passes the address of hr, not its value: hr is 0 here, yet the exit line shows the
    // 0x80004005 assigned later.
    if (trace) trace->SetReturnHR(&hr, "LONG lPID = 0x%08X", static_cast<unsigned>(lPID));
    // Also read at exit, which is why the tests expect 0x00000010 although the caller's status is
    // still 0 at this point. The null pointer ends the parameter list.
    if (trace) trace->AddOutputParams("*lpStatus = 0x%08X", lpStatus, kTraceUInt32, nullptr);
    *lpStatus = 0x10;
    hr = static_cast<std::int32_t>(0x80004005u);
    return hr;
  }
  // Shows only whether the macro made a tracer at all, by testing the pointer.
  bool traced_allocates() {
    KES_TRACE_METHOD(trace, "Scanner::Check");
    return static_cast<bool>(trace);
  }
};

class FuncTraceTest : public ::testing::Test {
 protected:
  // The map keys must match the literal in Scanner's logging block, with ".Data" added for the
  // data feature; another name would register at level 0. The returned pointer is not owning:
  // holder_ keeps the sink alive.
  CaptureSink* Publish(std::uint32_t feature, std::uint32_t data) {
    auto sink = std::make_unique<CaptureSink>(std::map<std::string, std::uint32_t>{
        {"CMRVHALScannerBase Interface", feature}, {"CMRVHALScannerBase Interface.Data", data}});
    CaptureSink* raw = sink.get();
    holder_.Publish(std::move(sink));
    scanner_.SetLogObject2(&holder_);
    return raw;
  }

  // Joins feature and message with a bar, so one comparison covers both text and destination.
  static std::vector<std::string> Messages(const CaptureSink* sink) {
    std::vector<std::string> messages;
    for (const auto& line : sink->lines()) messages.push_back(line.feature + "|" + line.message);
    return messages;
  }

  // Declared before scanner_, so it is destroyed after the object that keeps its address.
  CLogInterfacePtr holder_;
  Scanner scanner_;
};

TEST_F(FuncTraceTest, FeatureOnlyWritesEntryAndExitWithTheResult) {
  CaptureSink* sink = Publish(kLogInfo, 0);
  std::uint32_t status = 0;
  scanner_.LockScanner(0x1234, &status);
  EXPECT_EQ(Messages(sink), (std::vector<std::string>{
                                "CMRVHALScannerBase Interface|CMRVHALScannerBase::raw_LockScanner Entered.",
                                "CMRVHALScannerBase Interface|CMRVHALScannerBase::raw_LockScanner Exited: (0x80004005)",
                            }));
}

// The exit line goes to the plain feature although that feature's mask is 0; only the parameter
// lines go to the data feature.
TEST_F(FuncTraceTest, DataOnlyWritesParametersAndExitButNoEntry) {
  CaptureSink* sink = Publish(0, kLogInfo);
  std::uint32_t status = 0;
  scanner_.LockScanner(0x1234, &status);
  EXPECT_EQ(Messages(sink),
            (std::vector<std::string>{
                "CMRVHALScannerBase Interface.Data|CMRVHALScannerBase::raw_LockScanner: LONG lPID = 0x00001234",
                "CMRVHALScannerBase Interface.Data|CMRVHALScannerBase::raw_LockScanner: *lpStatus = 0x00000010",
                "CMRVHALScannerBase Interface|CMRVHALScannerBase::raw_LockScanner Exited: (0x80004005)",
            }));
}

TEST_F(FuncTraceTest, NothingIsMadeWhileBothFlagsAreOff) {
  // The masks are 3 and 1, and neither contains the info bit 4, so other levels alone do not start
  // a tracer.
  CaptureSink* sink = Publish(kLogError | kLogWarning, kLogError);
  EXPECT_FALSE(scanner_.traced_allocates());
  EXPECT_TRUE(sink->lines().empty());
}

TEST_F(FuncTraceTest, NoLogObjectNoTracer) {
  // Nothing has been published in this holder, so GetLogObject returns null.
  scanner_.SetLogObject2(&holder_);
  EXPECT_FALSE(scanner_.traced_allocates());
}

// The adapter's settings classes: three levels, each with its own block, the
// tracing done in the base.
class SettingsBase {
  DUNE9X_LOGGING_BLOCK("Settings Base")
 public:
  virtual ~SettingsBase() = default;
  // Although written in the base, it logs through virtual functions that each logging block
  // overrides. On an OemSettings object both the trace and the "checked" line therefore use "OEM
  // Settings".
  bool Validate() {
    bool ok = true;
    KES_TRACE_METHOD(trace, "SettingsBase::Validate");
    if (trace) trace->SetReturnBool(&ok, "int n = %d", 3);
    KES_LOG_INFO("checked");
    return ok;
  }
};
class SettingsModel : public SettingsBase {
  DUNE9X_LOGGING_BLOCK("Settings Model")
};
class OemSettings final : public SettingsModel {
  DUNE9X_LOGGING_BLOCK("OEM Settings")
};

// One combination of enabled feature and object type, with the feature its lines should carry.
struct TreeCase {
  const char* switched_on;  // the one feature (and its data feature) with level 7
  int object_level;         // 0 base, 1 middle, 2 most derived
  const char* expected_feature;  // null: no line at all
};

class MostDerivedBlockTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(MostDerivedBlockTest, BaseMethodTracesUnderTheObjectsOwnFeature) {
  const TreeCase& c = GetParam();
  CLogInterfacePtr holder;
  // Level 7 is 1 + 2 + 4, so all three levels are on for this feature and its data feature.
  // CaptureSink gives other names 0.
  auto owned = std::make_unique<CaptureSink>(std::map<std::string, std::uint32_t>{
      {c.switched_on, 7}, {std::string(c.switched_on) + ".Data", 7}});
  CaptureSink* sink = owned.get();
  holder.Publish(std::move(owned));
  SettingsBase base;
  SettingsModel model;
  OemSettings oem;
  SettingsBase* objects[] = {&base, &model, &oem};
  SettingsBase& object = *objects[c.object_level];
  // A virtual call: it reaches only the block of the object's most derived class, the one Validate
  // will use.
  object.SetLogObject2(&holder);
  EXPECT_TRUE(object.Validate());

  const auto lines = sink->lines();
  if (!c.expected_feature) {
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(lines.empty()) << lines.front().feature << "|" << lines.front().message;
    return;
  }
  const std::string feature = c.expected_feature;
  std::vector<std::string> got;
  for (const auto& line : lines) got.push_back(line.feature + "|" + line.message);
  EXPECT_EQ(got, (std::vector<std::string>{
                     feature + "|SettingsBase::Validate Entered.",
                     feature + ".Data|SettingsBase::Validate: int n = 3",
                     feature + "|checked",
                     feature + "|SettingsBase::Validate Exited: (TRUE)",
                 }));
}

// In the second case the object is an OemSettings while only "Settings Base" is on. Its own
// feature registers at 0, so no line is expected. Test names come from the index, Case0 to Case5.
INSTANTIATE_TEST_SUITE_P(
    ThreeLevels, MostDerivedBlockTest,
    ::testing::Values(TreeCase{"OEM Settings", 2, "OEM Settings"},
                      TreeCase{"Settings Base", 2, nullptr},   // the base's flags do not govern a derived object
                      TreeCase{"Settings Model", 2, nullptr},
                      TreeCase{"Settings Model", 1, "Settings Model"},
                      TreeCase{"OEM Settings", 1, nullptr},
                      TreeCase{"Settings Base", 0, "Settings Base"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

class TraceLines : public ::testing::Test {
 protected:
  // Both words carry the info bit, so tests start with entry, parameter and exit lines enabled;
  // one that needs otherwise clears them itself.
  void SetUp() override {
    flag_.store(kLogInfo);
    data_flag_.store(kLogInfo);
  }
  std::unique_ptr<CFuncTrace> Make() {
    return std::make_unique<CFuncTrace>("F", &sink_, &feature_, &flag_, &data_feature_, &data_flag_);
  }
  // Needs at least one recorded line, since back() on an empty vector is undefined.
  std::string Last() const { return sink_.lines().back().message; }

  CaptureSink sink_;
  std::string feature_ = "Feat";
  std::string data_feature_ = "Feat.Data";
  FeatureFlag flag_{0};
  FeatureFlag data_flag_{0};
};

TEST_F(TraceLines, NoReturnSetEndsWithAPoint) {
  Make().reset();
  EXPECT_EQ(Last(), "F Exited.");
}

// Precedence follows the slots, not the order of the calls: the bool is set first, yet the HRESULT
// is printed.
TEST_F(TraceLines, FirstSetReturnSlotWins) {
  const std::int32_t hr = 0;
  const bool ok = true;
  auto trace = Make();
  trace->SetReturnBool(&ok, nullptr);
  trace->SetReturnHR(&hr, nullptr);
  trace.reset();
  EXPECT_EQ(Last(), "F Exited: (0x00000000)");
}

// The hexadecimal forms are padded with spaces, not zeros: 0xAB fills eight places and 0xC fills
// four.
TEST_F(TraceLines, EachReturnSlotHasItsForm) {
  const bool ok = false;
  const int number = -5;
  const std::string text = "done";
  void* const pointer = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x123456789ull));
  const std::uint32_t dword = 0xAB;
  const std::uint16_t word = 0xC;
  const float real = 1.5f;
  struct Case {
    std::function<void(CFuncTrace&)> set;
    const char* expected;
  } cases[] = {
      {[&](CFuncTrace& t) { t.SetReturnBool(&ok, nullptr); }, "F Exited: (FALSE)"},
      {[&](CFuncTrace& t) { t.SetReturnInt(&number, nullptr); }, "F Exited: (-5)"},
      {[&](CFuncTrace& t) { t.SetReturnString(&text, nullptr); }, "F Exited: (done)"},
      {[&](CFuncTrace& t) { t.SetReturnPtr(&pointer, nullptr); }, "F Exited: (0x123456789)"},
      {[&](CFuncTrace& t) { t.SetReturnDword(&dword, nullptr); }, "F Exited: (0x      AB)"},
      {[&](CFuncTrace& t) { t.SetReturnWord(&word, nullptr); }, "F Exited: (0x   C)"},
      {[&](CFuncTrace& t) { t.SetReturnFloat(&real, nullptr); }, "F Exited: (1.500000)"},
  };
  for (const Case& c : cases) {
    // A new tracer for each case, because a slot left set by an earlier case could win over the
    // one under test.
    auto trace = Make();
    c.set(*trace);
    trace.reset();
    EXPECT_EQ(Last(), c.expected);
  }
}

TEST_F(TraceLines, OutputParametersAreReadPerType) {
  const std::uint8_t u8 = 200;
  const std::int8_t s8 = -3;
  const std::uint16_t u16 = 65000;
  const std::int16_t s16 = -300;
  const std::uint32_t u32 = 0xDEADBEEF;
  const float f = 0.25f;
  const double d = 2.5;
  const unsigned long long u64 = 0x1122334455667788ull;
  const std::string s = "text";
  auto trace = Make();
  // Arguments come in threes: format, address, type; a null format ends the list. The same
  // 0xDEADBEEF prints as hexadecimal or as 3735928559 depending on its format, and type 13 shows
  // the text for an unknown type.
  trace->AddOutputParams("%d", &u8, kTraceUInt8, "%d", &s8, kTraceInt8, "%d", &u8, kTraceByte, "%d", &u16,
                         kTraceUInt16, "%08X", &u32, kTraceInt32, "%d", &s16, kTraceInt16, "%u", &u32, kTraceUInt32,
                         "%.2f", &f, kTraceFloat, "%.1f", &d, kTraceDouble, "%llX", &u64, kTraceInt64, "%llX", &u64,
                         kTraceUInt64, "%s", &s, kTraceString, "%llu", &u64, kTraceSize, "%d", &u8, 13,
                         static_cast<const char*>(nullptr));
  trace.reset();
  const auto lines = sink_.lines();
  // Entry, one joined parameter line and exit.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].feature, "Feat.Data");
  EXPECT_EQ(lines[1].message,
            "F: 200, -3, 200, 65000, DEADBEEF, -300, 3735928559, 0.25, 2.5, 1122334455667788, 1122334455667788, "
            "text, 1234605616436508552, [Unknown Param Type]");
}

TEST_F(TraceLines, AddOutputParamsWithANullFirstFormatRecordsNothing) {
  const int value = 1;
  auto trace = Make();
  trace->AddOutputParams(nullptr, &value, kTraceInt32);
  trace.reset();
  ASSERT_EQ(sink_.lines().size(), 2u);  // entry and exit only
}

// The second call writes from position 0 again but does not clear the rest: c replaces a, while b
// stays in position 1, giving "c=3, b=2".
TEST_F(TraceLines, ASecondCallReplacesFromPositionZero) {
  const int a = 1;
  const int b = 2;
  const int c = 3;
  auto trace = Make();
  trace->AddOutputParams("a=%d", &a, kTraceInt32, "b=%d", &b, kTraceInt32, static_cast<const char*>(nullptr));
  trace->AddOutputParams("c=%d", &c, kTraceInt32, static_cast<const char*>(nullptr));
  trace.reset();
  EXPECT_EQ(sink_.lines()[1].message, "F: c=3, b=2");
}

// Both words are cleared while the tracer lives, and the exit line is still expected, so an entry
// line is not left without its partner.
TEST_F(TraceLines, ExitLineIsWrittenEvenWhenTheFeatureLostItsBit) {
  auto trace = Make();
  flag_.store(0);
  data_flag_.store(0);
  trace.reset();
  EXPECT_EQ(Last(), "F Exited.");
  EXPECT_EQ(sink_.lines().back().feature, "Feat");
}

// A null format adds no line, which leaves just entry and exit.
TEST_F(TraceLines, NullParameterFormatLogsNothing) {
  auto trace = Make();
  trace->LogParams(nullptr);
  trace.reset();
  EXPECT_EQ(sink_.lines().size(), 2u);
}

}  // namespace
}  // namespace common
