// Options, batch names and PNG pages of the scanning front end.
#include <png.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/adapter_scan.h"
#include "client/layer_times.h"
#include "client/page_claims.h"
#include "client/page_folder.h"
#include "client/png_page.h"
#include "client/scan_options.h"
#include "client/timings_folder.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/output_folder.h"
#include "tools/main_job/tests/shared_folder.h"

namespace mainjob {
namespace {

ParsedOptions Parse(std::vector<std::string_view> arguments) { return ParseScanOptions(arguments); }

TEST(FrontEndOptions, AcceptedForms) {
  const ParsedOptions parsed = Parse({"--source", "duplex", "--mode=gray", "--resolution", "600", "--output", "out",
                                      "--batch", "scan%04d-%s.png", "--batch-start", "7"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->source, Source::kDuplex);
  EXPECT_EQ(parsed.options->mode, Mode::kGray);
  EXPECT_EQ(parsed.options->resolution, 600);
  EXPECT_EQ(parsed.options->output, "out");
  EXPECT_EQ(parsed.options->first_number, 7u);
  EXPECT_TRUE(Parse({"--help"}).options->help);
  const ParsedOptions defaults = Parse({});
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->mode, Mode::kColor);
  EXPECT_EQ(defaults.options->resolution, 300);
  EXPECT_EQ(defaults.options->road, Road::kAdapter);
  EXPECT_EQ(Parse({"--road=hal"}).options->road, Road::kHal);
  EXPECT_EQ(Parse({"--road", "adapter"}).options->road, Road::kAdapter);
  EXPECT_FALSE(defaults.options->timings);
  EXPECT_EQ(Parse({"--timings", "t.txt"}).options->timings, "t.txt");
  EXPECT_EQ(defaults.options->size, PageSize::kLetter);
  EXPECT_EQ(Parse({"--size", "a4"}).options->size, PageSize::kA4);
  EXPECT_EQ(Parse({"--size=legal"}).options->size, PageSize::kLegal);
  EXPECT_EQ(Parse({"--size", "auto"}).options->size, PageSize::kAuto);
  EXPECT_EQ(defaults.options->scanner, "");
  EXPECT_EQ(Parse({"--scanner", "D9XEMU00002"}).options->scanner, "D9XEMU00002");
  // Which resolutions there are, the scanner says when the job asks it.
  EXPECT_EQ(Parse({"--resolution", "150"}).options->resolution, 150);
  EXPECT_EQ(Parse({"--resolution", "250"}).options->resolution, 250);
}

// The resolutions a scanner description lists for the mode asked, and the
// refusal of one it does not list.
TEST(FrontEndOptions, ResolutionsAreTheScannersOwn) {
  const std::string supported =
      "<Scanner><Item ID='Color1'><Resolutions><Enum><Value>300</Value><Value>150</Value><Value>100</Value>"
      "</Enum></Resolutions></Item><Item ID='Mono1'><Resolutions><Enum><Value>200</Value></Enum></Resolutions>"
      "</Item></Scanner>";
  EXPECT_EQ(OfferedResolutions(Mode::kColor, supported), (std::vector<std::uint16_t>{100, 150, 300}));
  EXPECT_EQ(OfferedResolutions(Mode::kLineart, supported), std::vector<std::uint16_t>{200});
  ScanOptions options;
  options.resolution = 150;
  EXPECT_FALSE(RefuseUnoffered(options, supported));
  options.resolution = 200;
  const std::optional<Failure> refused = RefuseUnoffered(options, supported);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->exit_code, kExitUsage);
  EXPECT_EQ(refused->reason, "--resolution 200: the scanner offers 100, 150 and 300 dpi in color");
  // A description that lists none refuses none.
  EXPECT_FALSE(RefuseUnoffered(options, "<Scanner/>"));
}

// A page is the sheet's width: a 1-bit line's padding to whole bytes goes,
// lines of other depths stay as they came.
TEST(FrontEndOptions, APageIsTheSheetsWidth) {
  struct Case {
    std::uint32_t delivered, bits, resolution;
    PageSize size;
    std::uint32_t width;
  };
  const Case cases[] = {{2552, 1, 300, PageSize::kLetter, 2550}, {856, 1, 100, PageSize::kLetter, 850},
                        {832, 1, 100, PageSize::kA4, 826},       {2550, 1, 300, PageSize::kLetter, 2550},
                        {2550, 24, 300, PageSize::kLetter, 2550}, {2560, 1, 300, PageSize::kLetter, 2560},
                        {2552, 8, 300, PageSize::kLetter, 2552}};
  for (const Case& c : cases) {
    ScanOptions options;
    options.resolution = static_cast<std::uint16_t>(c.resolution);
    options.size = c.size;
    EXPECT_EQ(SheetWidth(c.delivered, c.bits, options), c.width) << c.delivered << " " << c.bits;
  }
}

TEST(FrontEndOptions, RefusedWithAOneLineReason) {
  const std::vector<std::vector<std::string_view>> bad = {
      {"--source", "both"},   {"--mode", "sepia"},     {"--resolution", "49"},  {"--resolution", "1201"},
      {"--resolution", "3x"}, {"--resolution"},        {"--output", ""},        {"--batch", "page.png"},
      {"--batch", "%n%d"},    {"--batch", "../%d.png"}, {"--batch", "%x%d"},     {"--frobnicate"},
      {"--batch-start", "-1"}, {"--road", "oem"},      {"--road"},              {"--timings", ""},
      {"--timings"},          {"--size", "a3"},        {"--size"},              {"--scanner"},
      {"--scanner", ""},      {"--scanner", "AB 12"},  {"--scanner", "AB&0"},   {"--scanner", "..\\x"},
      {"--scanner", "ABCDEFGHIJKLMNOPQRSTUVWXY"}};
  for (const auto& arguments : bad) {
    const ParsedOptions parsed = Parse(arguments);
    EXPECT_FALSE(parsed.options) << arguments[0];
    EXPECT_FALSE(parsed.error.empty());
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

TEST(FrontEndOptions, BatchNames) {
  struct Case {
    std::string_view pattern;
    std::uint32_t number;
    std::string_view side;
    std::string name;
  };
  const Case cases[] = {
      {"page-%03d-%s.png", 7, "front", "page-007-front.png"},
      {"page-%03d-%s.png", 1234, "back", "page-1234-back.png"},
      {"scan%d.png", 3, "front", "scan3.png"},
      {"scan%d.png", 3, "back", "scan3-back.png"},  // sides never share a name
      {"100%%-%2d", 5, "front", "100%- 5"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(CheckBatchPattern(c.pattern).empty()) << c.pattern;
    EXPECT_EQ(BatchName(c.pattern, c.number, c.side), c.name);
  }
}

std::vector<std::uint8_t> ReadBack(const std::filesystem::path& path, png_uint_32 format, png_image& image) {
  image = {};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = format;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  return pixels;
}

TEST(FrontEndPng, PagesReadBackPixelForPixel) {
  const platform::testing::TempMachineRoot root;
  const std::filesystem::path folder = root.directory();
  {
    const std::vector<std::uint8_t> rgb{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    ASSERT_EQ(WritePng(folder / "c.png", {2, 2, 24, 300, rgb}), "");
    png_image image;
    EXPECT_EQ(ReadBack(folder / "c.png", PNG_FORMAT_RGB, image), rgb);
  }
  {
    // Scanner bilevel data: 1 is black. 10 pixels a line, two bytes.
    const std::vector<std::uint8_t> bits{0b10100000, 0b01000000, 0xFF, 0xC0};
    ASSERT_EQ(WritePng(folder / "b.png", {10, 2, 1, 300, bits}), "");
    png_image image;
    const auto gray = ReadBack(folder / "b.png", PNG_FORMAT_GRAY, image);
    ASSERT_EQ(gray.size(), 20u);
    EXPECT_EQ(gray[0], 0);
    EXPECT_EQ(gray[1], 255);
    EXPECT_EQ(gray[2], 0);
    EXPECT_EQ(gray[9], 0);
    EXPECT_EQ(gray[8], 255);
    EXPECT_EQ(gray[10], 0);
    EXPECT_EQ(gray[19], 0);
  }
  EXPECT_NE(WritePng(folder / "short.png", {4, 4, 8, 300, std::vector<std::uint8_t>(15)}), "");
  EXPECT_FALSE(std::filesystem::exists(folder / "short.png"));
  EXPECT_NE(WritePng(folder / "missing" / "x.png", {1, 1, 8, 300, std::vector<std::uint8_t>(1)}), "");
}

// A page never silently takes the place of a file; a failed write names the
// page's file and the system's cause.
TEST(FrontEndPng, KeepsWhatIsThereAndSaysWhyAWriteFailed) {
  const platform::testing::TempMachineRoot root;
  const std::filesystem::path folder = root.directory();
  const std::vector<std::uint8_t> gray(16, 0x80);
  ASSERT_EQ(WritePng(folder / "p.png", {4, 4, 8, 300, gray}), "");
  const auto size = std::filesystem::file_size(folder / "p.png");
  const std::string kept = WritePng(folder / "p.png", {4, 4, 8, 300, std::vector<std::uint8_t>(16, 0)}, Existing::kKeep);
  EXPECT_NE(kept.find((folder / "p.png").string() + " is there already"), std::string::npos) << kept;
  png_image image;
  EXPECT_EQ(ReadBack(folder / "p.png", PNG_FORMAT_GRAY, image), gray);
  EXPECT_EQ(std::filesystem::file_size(folder / "p.png"), size);
  EXPECT_FALSE(std::filesystem::exists(folder / "p.png.part"));
  EXPECT_EQ(WritePng(folder / "p.png", {4, 4, 8, 300, std::vector<std::uint8_t>(16, 0)}, Existing::kReplace), "");

  // A full disk (a small one another program filled).
  const std::filesystem::path small = folder / "small";
  if (const std::string why = testing::MountSmallDisk(small, "256k"); !why.empty()) GTEST_SKIP() << why;
  {
    const testing::DiskFiller filler(small);
    const std::string full = WritePng(small / "full.png", {64, 64, 8, 300, std::vector<std::uint8_t>(64 * 64, 7)});
    // How much a side needs and what is free are said with the cause.
    const std::string cause = "cannot write " + (small / "full.png").string() +
                              ": No space left on device; a side needs up to 8 kB of room before its sheet is fed, ";
    EXPECT_EQ(full.rfind(cause, 0), 0u) << full;
    EXPECT_TRUE(full.ends_with(" are free")) << full;
  }
  EXPECT_FALSE(std::filesystem::exists(small / "full.png"));
  EXPECT_FALSE(std::filesystem::exists(small / "full.png.part"));
  ::umount2(small.c_str(), MNT_DETACH);
}

// Whatever is planted at a page's names (a link to another file, a pipe) is
// never written through or moved into place: the page is refused with the
// name, or with --overwrite the planted entry itself is replaced.
TEST(FrontEndPng, NeverWritesThroughWhatIsPlantedAtItsNames) {
  const platform::testing::TempMachineRoot root;
  const std::filesystem::path folder = root.directory();
  const std::filesystem::path precious = folder / "precious";
  std::ofstream(precious) << "keep";
  const std::vector<std::uint8_t> pixels(16, 0x40);
  const PageImage page{4, 4, 8, 300, pixels};
  struct Case {
    const char* name;
    bool part;  // planted at the `.part` name, else at the page's own
    bool pipe;
    Existing existing;
    const char* said;  // empty: written
  };
  const Case cases[] = {
      {"a.png", true, false, Existing::kReplace, ".part is there already"},
      {"b.png", true, true, Existing::kKeep, ".part is there already"},
      {"c.png", false, false, Existing::kKeep, "c.png is there already"},
      {"d.png", false, true, Existing::kKeep, "d.png is there already"},
      {"e.png", false, false, Existing::kReplace, ""},
      {"f.png", false, true, Existing::kReplace, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path at = folder / (std::string(c.name) + (c.part ? ".part" : ""));
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(precious, at);
    }
    const std::string said = WritePng(folder / c.name, page, c.existing);
    if (*c.said == '\0') {
      EXPECT_EQ(said, "");
      EXPECT_EQ(std::filesystem::symlink_status(folder / c.name).type(), std::filesystem::file_type::regular);
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_EQ(std::filesystem::symlink_status(at).type(),
                c.pipe ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
    }
  }
  std::ifstream in(precious);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST(FrontEndOutput, BatchNumbersOfNames) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    std::optional<std::uint32_t> number;
  };
  const Case cases[] = {
      {"page-%03d-%s.png", "page-007-front.png", 7}, {"page-%03d-%s.png", "page-1234-back.png", 1234},
      {"page-%03d-%s.png", "page-007-side.png", {}}, {"page-%03d-%s.png", "page-007-front.png.part", {}},
      {"page-%03d-%s.png", "notes.txt", {}},          {"scan%d.png", "scan3.png", 3},
      {"scan%d.png", "scan3-back.png", 3},           {"scan%d.png", "scanx.png", {}},
      {"100%%-%2d", "100%- 5", 5},                    {"%d", "99999999999", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BatchNumberOf(c.pattern, c.name), c.number) << c.pattern << " " << c.name;
    if (c.number) {
      EXPECT_EQ(BatchNumberOf(c.pattern, BatchName(c.pattern, *c.number, "back")), c.number);
    }
  }
}

// A second job into a used folder goes on after its last page, or is refused
// when a start number was asked for that would overwrite; --overwrite keeps
// the number. Only this user's files with something in them are pages: an
// empty file, another user's, a link or a folder at a page's name is not,
// and the numbering does not go on after it.
TEST(FrontEndOutput, AUsedFolderIsNumberedOnOrRefused) {
  const platform::testing::TempMachineRoot root;
  ScanOptions options;
  options.output = root.directory() / "new" / "pages";
  OutputPlan plan = PrepareOutput(options);
  EXPECT_FALSE(plan.refused);
  EXPECT_EQ(plan.first_number, 1u);
  EXPECT_TRUE(std::filesystem::is_directory(options.output));
  for (const char* name : {"page-001-front.png", "page-002-front.png", "page-002-back.png", "page-009-x.png"}) {
    std::ofstream(options.output / name) << "a page";
  }
  std::ofstream(options.output / "page-005-front.png").flush();  // empty
  std::filesystem::create_symlink(options.output / "page-001-front.png", options.output / "page-006-front.png");
  std::filesystem::create_directory(options.output / "page-007-front.png");
  if (::geteuid() == 0) {
    std::ofstream(options.output / "page-008-back.png") << "another user's";
    ASSERT_EQ(::chown((options.output / "page-008-back.png").c_str(), 65534, 65534), 0);
  }
  plan = PrepareOutput(options);
  EXPECT_FALSE(plan.refused);
  EXPECT_EQ(plan.first_number, 3u);
  EXPECT_NE(plan.note.find("page-002-"), std::string::npos) << plan.note;

  options.first_number = 2;
  options.first_number_given = true;
  plan = PrepareOutput(options);
  ASSERT_TRUE(plan.refused);
  EXPECT_EQ(plan.refused->exit_code, kExitUsage);
  EXPECT_NE(plan.refused->reason.find("--overwrite"), std::string::npos);
  options.first_number = 3;
  EXPECT_EQ(PrepareOutput(options).first_number, 3u);
  options.first_number = 1;
  options.overwrite = true;
  plan = PrepareOutput(options);
  EXPECT_FALSE(plan.refused);
  EXPECT_EQ(plan.first_number, 1u);

  // Files that are no pages right where the pages would begin are passed
  // over, never counted as pages.
  options.overwrite = false;
  options.first_number_given = false;
  options.output = root.directory() / "taken";
  std::filesystem::create_directories(options.output);
  std::ofstream(options.output / "page-001-front.png").flush();
  std::filesystem::create_directory(options.output / "page-002-back.png");
  plan = PrepareOutput(options);
  EXPECT_FALSE(plan.refused);
  EXPECT_EQ(plan.first_number, 3u);
  EXPECT_EQ(plan.note, options.output.string() +
                           " holds files at the first pages' names that are no pages of this user's: this job's pages "
                           "begin at 3");

  // A folder that cannot be made.
  options.output = root.directory() / "new" / "pages" / "page-001-front.png" / "below";
  plan = PrepareOutput(options);
  ASSERT_TRUE(plan.refused);
  EXPECT_EQ(plan.refused->reason, "cannot make the output folder " + options.output.string() + ": " +
                                      options.output.parent_path().string() + " is no folder");
}

// The pages whose claims an earlier job left are named as they go: each
// page once, its sides said.
TEST(FrontEndOutput, ThePagesOfAKilledJobsClaimsAreNamed) {
  const std::string pattern = "page-%03d-%s.png";
  EXPECT_EQ(RemovedClaimsNote(pattern, {}), "");
  EXPECT_EQ(RemovedClaimsNote(pattern, {"page-002-back.png", "page-002-front.png"}),
            "page 2 (front and back) of an earlier job that ended before writing them was removed");
  EXPECT_EQ(RemovedClaimsNote(pattern, {"page-001-back.png", "page-003-front.png", "page-004-back.png",
                                        "page-004-front.png"}),
            "pages 1 (back), 3 (front) and 4 (front and back) of an earlier job that ended before writing them were "
            "removed");
  EXPECT_EQ(RemovedClaimsNote(pattern, {"notes.txt"}), "");
}

// A page at the name a job claims, once the job numbered on past every page
// there, is another job's, written meanwhile: the refusal never advises
// --overwrite, which would replace it.
TEST(FrontEndOutput, APageAnotherJobWroteMeanwhileIsNeverOfferedForOverwriting) {
  const platform::testing::TempMachineRoot root;
  ScanOptions options;
  options.output = root.directory() / "pages";
  const OutputPlan plan = PrepareOutput(options);
  ASSERT_FALSE(plan.refused);
  options.folder = plan.folder;
  std::FILE* file = std::fopen((options.output / "page-001-front.png").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  ClaimedPage page;
  const std::string refused = ClaimPage(options, plan.first_number, page);
  EXPECT_NE(refused.find("page-001-front.png is there already and is kept"), std::string::npos) << refused;
  EXPECT_NE(refused.find("another program wrote it"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("--overwrite"), std::string::npos) << refused;
}

// Each scanner state the adapter reports is named in the job's last line,
// with its exit code; the adapter's own text follows where it says more.
TEST(FrontEndFailures, EachAdapterErrorIsNamed) {
  struct Case {
    int code;
    int exit_code;
    const char* named;
  };
  const Case cases[] = {
      {7, kExitEmptyFeeder, "the feeder is empty (error 7)"},
      {2, kExitJam, "paper jam (error 2): open the scanner's cover, take the sheet out and close the cover again"},
      {0x8000, kExitGone, "the scanner was unplugged or does not answer"},
      {4, kExitFailure, "the feeder cover is open (error 4)"},
      {10, kExitFailure, "multifeed"},
      {67, kExitFailure, "a sheet went in skewed (error 67)"},
      {0x8008, kExitFailure, "the scanner is busy with another program"},
      {31, kExitFailure, "the scan was cancelled (error 31)"},
      {0x800B, kExitFailure, "the scanner's lamp is still warming up"},
      {40, kExitFailure, "the scanner's lamp is off or has failed (error 40): the adapter's words"},
      {15, kExitFailure, "both sides of a duplex sheet take one mode (a colour front with a gray or line-art back is "
                         "refused) (error 15): the adapter's words"},
      {1, kExitFailure, "the scanner reported an error (error 1): the adapter's words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Failure failure = ClassifyAdapterFailure({c.code, "the adapter's words"});
    EXPECT_EQ(failure.exit_code, c.exit_code);
    EXPECT_NE(failure.reason.find(c.named), std::string::npos) << failure.reason;
    EXPECT_EQ(failure.reason.find('\n'), std::string::npos);
    // Only the in-use code marks the scanner busy, for the data source's status.
    EXPECT_EQ(failure.busy, c.code == 0x8008);
  }
}

}  // namespace
}  // namespace mainjob

namespace mainjob {
namespace {

// --timings on a full disk says why it failed and leaves the file of the
// run before as it was; with room, the new text takes its place whole and
// nothing is left beside it.
TEST(FrontEndTimings, AFullDiskKeepsTheFileOfTheRunBefore) {
  const platform::testing::TempMachineRoot root;
  const std::filesystem::path small = root.root().directory() / "small";
  if (const std::string why = testing::MountSmallDisk(small, "64k"); !why.empty()) GTEST_SKIP() << why;
  const testing::Unmounted unmounted{small};
  const std::filesystem::path file = small / "timings.txt";
  std::ofstream(file) << "scan 1.000000\n";
  auto text = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string opened;
  const std::shared_ptr<const PageFolder> folder = OpenTimingsFolder(file, nullptr, &opened);
  ASSERT_TRUE(folder) << opened;
  {
    const testing::DiskFiller filler(small);
    const std::string problem = LayerTimes().Write(*folder, file, std::chrono::seconds(2), 4);
    EXPECT_EQ(problem, file.string() + ": No space left on device");
  }
  EXPECT_EQ(text(), "scan 1.000000\n");
  std::filesystem::remove(small / "another-programs-file");
  EXPECT_EQ(LayerTimes().Write(*folder, file, std::chrono::seconds(2), 4), "");
  EXPECT_EQ(text().rfind("scan 2.000000\n", 0), 0u) << text();
  EXPECT_NE(text().find("\nsides 4\n"), std::string::npos) << text();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(small)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u) << "something is left beside the file";
}

// A new timings file takes the umask as every file of the job does (0666
// less it); the file of an earlier run keeps its mode. A folder that is
// not there is said, and nothing is made.
TEST(FrontEndTimings, ANewFileTakesTheUmaskAndAMissingFolderIsSaid) {
  const platform::testing::TempMachineRoot root;
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const std::filesystem::path file = root.directory() / ("timings-" + std::to_string(mask) + ".txt");
    std::string opened;
    const std::shared_ptr<const PageFolder> folder = OpenTimingsFolder(file, nullptr, &opened);
    ASSERT_TRUE(folder) << opened;
    const mode_t before = ::umask(mask);
    const std::string written = LayerTimes().Write(*folder, file, std::chrono::seconds(1), 1);
    ::umask(before);
    ASSERT_EQ(written, "");
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0666 & ~mask));
  }
  const std::filesystem::path kept = root.directory() / "kept.txt";
  std::ofstream(kept) << "scan 1.000000\n";
  std::filesystem::permissions(kept, std::filesystem::perms(0640));
  std::string opened;
  const std::shared_ptr<const PageFolder> folder = OpenTimingsFolder(kept, nullptr, &opened);
  ASSERT_TRUE(folder);
  ASSERT_EQ(LayerTimes().Write(*folder, kept, std::chrono::seconds(1), 1), "");
  EXPECT_EQ(std::filesystem::status(kept).permissions(), std::filesystem::perms(0640));

  const std::filesystem::path missing = root.directory() / "missing" / "timings.txt";
  EXPECT_FALSE(OpenTimingsFolder(missing, nullptr, &opened));
  EXPECT_EQ(opened, missing.string() + ": its folder " + missing.parent_path().string() +
                        ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

}  // namespace
}  // namespace mainjob
