// The logging block: registration, flags, formatted lines and dump files.
#include "common/logging/log_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/logging/dump_file.h"
#include "common/logging/tests/capture_sink.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/utf.h"

namespace common {
namespace {

using testing::CaptureSink;

// Checks the logging block by giving small store classes a name through the macro and watching
// what they log and dump. The fixture publishes a capture sink into its own holder, a store is
// pointed at that holder with SetLogObject2, and the first flag test or GetLogObject call
// registers the store's feature and its ".Data" twin. Lines come back through the sink, while
// dumps land as real files under a temporary machine root. Order matters: before registration a
// store dumps nothing, and the dump folder has to exist because dumping does not create it.
class StoreBase {
  DUNE9X_LOGGING_BLOCK("MSXML6StoreBase")
 public:
  virtual ~StoreBase() = default;
  void Hello() { KES_LOG_INFO("hello %d", 1); }
};

class StoreStl : public StoreBase {
  DUNE9X_LOGGING_BLOCK("MSXML6StoreSTL")
};

class LogClientTest : public platform::testing::MachineRootTest {
 protected:
  // Takes the raw pointer before the move, since the holder owns the sink afterwards; use it only
  // while that sink is published. The map gives the flag value per feature name, as in
  // {"MSXML6StoreBase", 7}.
  CaptureSink* Publish(std::map<std::string, std::uint32_t> levels) {
    auto sink = std::make_unique<CaptureSink>(std::move(levels));
    CaptureSink* raw = sink.get();
    holder_.Publish(std::move(sink));
    return raw;
  }

  std::filesystem::path LogData() const {
    return root().drive_c() / "ProgramData" / "Kestrelon" / "Diagnostics" / "LOGDATA";
  }
  void MakeLogData() const { std::filesystem::create_directories(LogData()); }

  // Sorted by name because directory_iterator promises no order; for one store this puts dump
  // -0000- ahead of -0001-. The folder must exist, or the iterator throws.
  std::vector<std::filesystem::path> Dumps() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(LogData())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  // A file that cannot be opened reads as an empty string, so a match with non-empty text also
  // proves that the file is there.
  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Belongs to the fixture so that it outlives the stores, which are locals of the test bodies and
  // refer to it by pointer.
  CLogInterfacePtr holder_;
};

TEST_F(LogClientTest, FirstFlagTestRegistersAndAnswersTheConfiguredLevel) {
  Publish({{"MSXML6StoreBase", 7}});
  StoreBase store;
  store.SetLogObject2(&holder_);
  EXPECT_EQ(store.GetFeatureName(), "");
  EXPECT_EQ(store._getDataFlag(), 0u);
  EXPECT_EQ(store._getFeatureFlag(), 7u);
  EXPECT_EQ(store.GetFeatureName(), "MSXML6StoreBase");
  EXPECT_EQ(store.GetDataFeatureName(), "MSXML6StoreBase.Data");
}

TEST_F(LogClientTest, WithoutALogObjectNothingIsWrittenAndFlagsAreDefault) {
  StoreBase store;
  store.SetLogObject2(&holder_);
  EXPECT_EQ(store._getFeatureFlag(), 0u);
  EXPECT_EQ(store.GetLogObject(), nullptr);
  store._LogFmtError("dropped");  // no crash, nowhere to go
  store.SetLogObject2(nullptr);
  EXPECT_EQ(store.GetLogObject(), nullptr);
}

TEST_F(LogClientTest, LinesCarryLevelFeatureAndIds) {
  CaptureSink* sink = Publish({{"MSXML6StoreBase", 7}, {"MSXML6StoreBase.Data", 7}});
  StoreBase store;
  store.SetLogObject2(&holder_);
  store._LogFmtError("e %d", 1);
  store._LogFmtWarn("w %s", "x");
  store._LogFmtInfo("i");
  store._LogDataFmtError("de");
  store._LogDataFmtWarn("dw");
  store._LogDataFmtInfo("di");
  const auto lines = sink->lines();
  // Must stop the test on a mismatch: the loop below runs to lines.size() and could index past the
  // six expected entries.
  ASSERT_EQ(lines.size(), 6u);
  const struct {
    LogEntryClass level;
    const char* feature;
    const char* message;
  } expected[] = {{kLogError, "MSXML6StoreBase", "e 1"},        {kLogWarning, "MSXML6StoreBase", "w x"},
                  {kLogInfo, "MSXML6StoreBase", "i"},           {kLogError, "MSXML6StoreBase.Data", "de"},
                  {kLogWarning, "MSXML6StoreBase.Data", "dw"}, {kLogInfo, "MSXML6StoreBase.Data", "di"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, expected[i].level) << i;
    EXPECT_EQ(lines[i].feature, expected[i].feature) << i;
    EXPECT_EQ(lines[i].message, expected[i].message) << i;
    EXPECT_EQ(lines[i].process_id, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(lines[i].thread_id, static_cast<std::uint32_t>(::gettid()));
    // A stamp such as "2026-12-13 06:48:15:042" has 23 characters: ten for the date, a space and
    // twelve for the time with milliseconds.
    EXPECT_EQ(lines[i].timestamp.size(), 23u);
  }
}

// Hello logs at information level while only the error level is on. The macro holds the line back:
// the _Log methods called directly do not test the flag, as the empty-text case shows with its
// unconfigured ".Data" feature.
TEST_F(LogClientTest, CallSiteMacroSkipsFormattingWhenTheFeatureIsOff) {
  CaptureSink* sink = Publish({{"MSXML6StoreBase", kLogError}});
  StoreBase store;
  store.SetLogObject2(&holder_);
  store.Hello();
  EXPECT_TRUE(sink->lines().empty());
}

// Both names get level 7, so a line arrives whichever block is used, and the recorded feature name
// tells them apart.
TEST_F(LogClientTest, MostDerivedFeatureNameIsInForce) {
  CaptureSink* sink = Publish({{"MSXML6StoreSTL", 7}, {"MSXML6StoreBase", 7}});
  StoreStl store;
  store.SetLogObject2(&holder_);
  store.Hello();  // base code, derived block
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_EQ(sink->lines()[0].feature, "MSXML6StoreSTL");
}

TEST_F(LogClientTest, SetLogObject2RegistersAgainWithTheNewHolder) {
  Publish({{"MSXML6StoreBase", 1}});
  StoreBase store;
  store.SetLogObject2(&holder_);
  EXPECT_EQ(store._getFeatureFlag(), 1u);

  CLogInterfacePtr other;
  auto second = std::make_unique<CaptureSink>(std::map<std::string, std::uint32_t>{{"MSXML6StoreBase", 4}});
  CaptureSink* second_raw = second.get();
  other.Publish(std::move(second));
  store.SetLogObject2(&other);
  EXPECT_EQ(store.GetLogObject(), second_raw);
  EXPECT_EQ(store._getFeatureFlag(), 4u);
  // The feature comes first and its data twin second, each once, although both GetLogObject and
  // the flag test ran after the switch.
  EXPECT_EQ(second_raw->registrations(), (std::vector<std::string>{"MSXML6StoreBase", "MSXML6StoreBase.Data"}));
}

TEST_F(LogClientTest, DumpsAreNumberedNamedAndOwnerOnly) {
  MakeLogData();
  CaptureSink* sink = Publish({{"MSXML6StoreBase", 7}, {"MSXML6StoreBase.Data", 7}});
  StoreBase store;
  store.SetLogObject2(&holder_);
  store.GetLogObject();  // callers register through their first flag test
  // The two calls differ in the extension they give the file but share the store's counter, hence
  // -0000- and then -0001- below.
  store._LogDataFileXML("Response", "<a/>", kLogInfo);
  store._LogDataFile("Request", "text", kLogWarning);
  const auto files = Dumps();
  ASSERT_EQ(files.size(), 2u);
  const std::string first = files[0].filename().string();
  const std::string second = files[1].filename().string();
  // "YYYY-MM-DD HH.MM.SS-0000-MSXML6StoreBase-Response.xml"
  ASSERT_EQ(first.size(), 19u + std::string("-0000-MSXML6StoreBase-Response.xml").size()) << first;
  // The stamp fills the first 19 characters, so the rest starts at index 19. Its time part uses
  // dots, as Windows file names cannot hold colons.
  EXPECT_EQ(first.substr(19), "-0000-MSXML6StoreBase-Response.xml");
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[10], ' ');
  EXPECT_EQ(first[13], '.');
  EXPECT_EQ(second.substr(19), "-0001-MSXML6StoreBase-Request.txt");
  EXPECT_EQ(Read(files[0]), "<a/>");
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves read and write to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, kLogInfo);
  EXPECT_EQ(lines[0].feature, "MSXML6StoreBase.Data");
  EXPECT_EQ(lines[0].message, "LARGE FILE C:\\ProgramData\\Kestrelon\\Diagnostics\\LOGDATA\\" + first);
  EXPECT_EQ(lines[1].level, kLogWarning);
}

TEST_F(LogClientTest, EmptyTextWritesNoFileAndLogsNullString) {
  MakeLogData();
  CaptureSink* sink = Publish({{"MSXML6StoreBase", 7}});
  StoreBase store;
  store.SetLogObject2(&holder_);
  store.GetLogObject();  // callers register through their first flag test
  store._LogDataFile("Tag", "", kLogInfo);
  EXPECT_TRUE(Dumps().empty());
  const auto lines = sink->lines();
  // Two lines from one call: the placeholder under the feature itself, then the data line, whose
  // path stays empty because no file was written.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].feature, "MSXML6StoreBase");
  EXPECT_EQ(lines[0].message, "<NULLSTRING>");
  EXPECT_EQ(lines[1].feature, "MSXML6StoreBase.Data");
  EXPECT_EQ(lines[1].message, "LARGE FILE ");
  // The counter did not advance.
  store._LogDataFile("Tag", "x", kLogInfo);
  ASSERT_EQ(Dumps().size(), 1u);
  EXPECT_NE(Dumps()[0].filename().string().find("-0000-"), std::string::npos);
}

// The value 8 is none of error, warning or information, and the configured 7 does not cover it.
// The dump is written all the same, so the file does not depend on a line being logged.
TEST_F(LogClientTest, LevelEightWritesTheFileButNoLine) {
  MakeLogData();
  CaptureSink* sink = Publish({{"MSXML6StoreBase", 7}});
  StoreBase store;
  store.SetLogObject2(&holder_);
  store.GetLogObject();  // callers register through their first flag test
  store._LogDataFile("Tag", "x", static_cast<LogEntryClass>(8));
  EXPECT_EQ(Dumps().size(), 1u);
  EXPECT_TRUE(sink->lines().empty());
}

// Each store counts its own dumps, so both start at -0000- and, with equal stamps and tags, ask
// for the same file name. Publishing no levels shows as well that dumping does not wait for a flag
// to be set.
TEST_F(LogClientTest, TwoObjectsDumpingUnderOneTagKeepBothFiles) {
  MakeLogData();
  Publish({});
  StoreBase a;
  StoreBase b;
  a.SetLogObject2(&holder_);
  b.SetLogObject2(&holder_);
  a.GetLogObject();
  b.GetLogObject();
  // Registered within the same second, both name their dump alike.
  a._LogDataFile("Same", "first", kLogInfo);
  b._LogDataFile("Same", "second", kLogInfo);
  const auto files = Dumps();
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::string> texts{Read(files[0]), Read(files[1])};
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
}

constexpr char kLogDataFolder[] = "C:\\ProgramData\\Kestrelon\\Diagnostics\\LOGDATA\\";

// The returned path is the one really written, so a log line can name it. A suffix goes before the
// extension: with Tag.txt taken the next is Tag~1.txt, then Tag~2.txt. The last call differs in
// case alone, finds those three names occupied and ends at ~3.
TEST_F(LogClientTest, ATakenDumpNameGetsTheFirstFreeSuffix) {
  MakeLogData();
  const std::string name = "2026-12-13 06.48.15-0000-F-Tag.txt";
  const std::string folder = kLogDataFolder;
  EXPECT_EQ(WriteDumpFile(folder, name, "one"), folder + name);
  EXPECT_EQ(WriteDumpFile(folder, name, "two"), folder + "2026-12-13 06.48.15-0000-F-Tag~1.txt");
  EXPECT_EQ(WriteDumpFile(folder, name, "three"), folder + "2026-12-13 06.48.15-0000-F-Tag~2.txt");
  EXPECT_EQ(Read(LogData() / "2026-12-13 06.48.15-0000-F-Tag.txt"), "one");
  EXPECT_EQ(Read(LogData() / "2026-12-13 06.48.15-0000-F-Tag~2.txt"), "three");
  // Windows names are one whatever their case.
  EXPECT_EQ(WriteDumpFile(folder, "2026-12-13 06.48.15-0000-f-TAG.TXT", "four"),
            folder + "2026-12-13 06.48.15-0000-f-TAG~3.TXT");
}

TEST_F(LogClientTest, ADumpNeverFollowsALinkAndGoesOnBesideIt) {
  MakeLogData();
  const auto inside = root().drive_c() / "victim";
  { std::ofstream(inside) << "keep"; }
  const auto outside = root().directory() / "outside";
  { std::ofstream(outside) << "keep"; }
  std::filesystem::create_symlink(inside, LogData() / "x.txt");
  std::filesystem::create_symlink(outside, LogData() / "x~1.txt");
  // This link has no target, so an existence test that follows links would call the name free; the
  // entry itself has to count as taken.
  std::filesystem::create_symlink(LogData() / "nowhere", LogData() / "x~2.txt");
  const std::string folder = kLogDataFolder;
  EXPECT_EQ(WriteDumpFile(folder, "x.txt", "evil"), folder + "x~3.txt");
  EXPECT_EQ(Read(inside), "keep");
  EXPECT_EQ(Read(outside), "keep");
  EXPECT_EQ(Read(LogData() / "x~3.txt"), "evil");
}

TEST_F(LogClientTest, EveryTagGivesADumpUnderASafeNameAndTheLineNamesIt) {
  MakeLogData();
  CaptureSink* sink = Publish({{"MSXML6StoreBase.Data", 7}});
  StoreBase store;
  store.SetLogObject2(&holder_);
  store.GetLogObject();
  // Nine tags that cannot serve as file names unchanged: characters Windows forbids, path
  // separators, invalid UTF-8, a trailing dot and space, and two that would exceed 255 bytes. They
  // use up counters -0000- to -0008-.
  const std::string tags[] = {"a:b",          "star*",  "what?",         "<\"pipe|\">", std::string(300, 't'),
                              "K\xC3\xB6ln " + std::string(250, '\xE6'), "bad\xFFutf8", "..\\up/x", "trailing. "};
  for (const std::string& tag : tags) store._LogDataFile(tag.c_str(), "text", kLogInfo);
  // A link at the next dump's name: that dump goes beside it.
  const auto taken = Dumps();
  ASSERT_EQ(taken.size(), std::size(tags));
  std::string next = taken.back().filename().string();
  // The stamp stays fixed after registration and the last tag is used again below, so swapping the
  // six-character counter predicts the next name exactly.
  next.replace(next.find("-0008-"), 6, "-0009-");
  std::filesystem::create_symlink(root().directory(), LogData() / next);
  store._LogDataFile("trailing. ", "after the link", kLogInfo);

  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), std::size(tags) + 1);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.message);
    ASSERT_EQ(line.message.rfind("LARGE FILE ", 0), 0u);
    const std::string written = line.message.substr(std::string("LARGE FILE ").size());
    const auto host = platform::map_windows_path(written, root());
    ASSERT_TRUE(host) << host.message();
    // symlink_status looks at the entry itself, so a link to a regular file would fail here too.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(host.host())));
    EXPECT_LE(host.host().filename().string().size(), 255u);
    EXPECT_TRUE(platform::is_valid_utf8(host.host().filename().string()));
  }
  EXPECT_EQ(Read(platform::map_windows_path(lines.back().message.substr(11), root()).host()), "after the link");
}

// MakeLogData is not called, so the dump cannot be written; the line still names the path the file
// would have had.
TEST_F(LogClientTest, MissingLogDataIsNotCreatedButTheLineIsLogged) {
  CaptureSink* sink = Publish({{"MSXML6StoreBase", 7}});
  StoreBase store;
  store.SetLogObject2(&holder_);
  store.GetLogObject();  // callers register through their first flag test
  store._LogDataFile("Tag", "text", kLogError);
  EXPECT_FALSE(std::filesystem::exists(LogData()));
  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_NE(lines[0].message.find("LARGE FILE C:\\ProgramData\\Kestrelon\\Diagnostics\\LOGDATA\\"), std::string::npos);
  EXPECT_NE(lines[0].message.find("-0000-MSXML6StoreBase-Tag.txt"), std::string::npos);
}

TEST_F(LogClientTest, TagsCannotLeaveTheDumpFolder) {
  MakeLogData();
  Publish({});
  StoreBase store;
  store.SetLogObject2(&holder_);
  store.GetLogObject();  // callers register through their first flag test
  store._LogDataFile("..\\..\\x/y", "text", kLogInfo);
  const auto files = Dumps();
  ASSERT_EQ(files.size(), 1u);
  // Separators turn into underscores while the dots stay: ..\..\x/y becomes .._.._x_y, one plain
  // name inside the folder.
  EXPECT_NE(files[0].filename().string().find("-.._.._x_y.txt"), std::string::npos);
}

TEST_F(LogClientTest, NothingIsDumpedBeforeRegistration) {
  MakeLogData();
  CaptureSink* sink = Publish({{"MSXML6StoreBase", 7}});
  StoreBase store;
  store.SetLogObject2(&holder_);
  store._LogDataFile("Tag", "text", kLogInfo);
  EXPECT_TRUE(Dumps().empty());
  EXPECT_TRUE(sink->lines().empty());
}

TEST_F(LogClientTest, NullArgumentsDoNothing) {
  MakeLogData();
  CaptureSink* sink = Publish({{"MSXML6StoreBase", 7}});
  StoreBase store;
  store.SetLogObject2(&holder_);
  store._LogLargeFile(nullptr, "x", "txt", kLogInfo);
  store._LogLargeFile("t", nullptr, "txt", kLogInfo);
  store._LogLargeFile("t", "x", nullptr, kLogInfo);
  EXPECT_TRUE(Dumps().empty());
  EXPECT_TRUE(sink->lines().empty());
}

}  // namespace
}  // namespace common
