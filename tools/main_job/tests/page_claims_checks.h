// What a job leaves in its output folder, looked at after a kill, a second
// job or another user's swap: every file at a page's name is a whole PNG,
// no `.part` stays, and the pages number on. The moments of a batch a job
// is killed at, told by the scanner's tray and the files that appear.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "emulator/bridge/nvemu_control.h"
#include "emulator/install/bridge_install.h"
#include "emulator/probe/loaded_bridge.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/tests/dead_client_watch.h"
#include "tools/main_job/tests/main_job_run.h"
#include "tools/main_job/tests/shared_folder.h"

namespace mainjob::testing {

// Whether `path` decodes whole as a PNG file.
inline bool DecodesWhole(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

// The page numbers of the whole pages in `folder` (default batch names);
// a file at a page's name that is no whole PNG fails the test, and so does
// a `.part` when `parts_allowed` is false.
inline std::set<std::uint32_t> WholePages(const std::filesystem::path& folder, bool parts_allowed) {
  std::set<std::uint32_t> pages;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".part")) {
      EXPECT_TRUE(parts_allowed) << "a claim stays: " << entry.path();
      continue;
    }
    unsigned page = 0;
    char side[8] = {};
    if (std::sscanf(name.c_str(), "page-%u-%5[a-z].png", &page, side) != 2) continue;
    EXPECT_TRUE(DecodesWhole(entry.path())) << "no whole page at a page's name: " << entry.path();
    pages.insert(page);
  }
  return pages;
}

// A moment of a duplex batch of three sheets: a sheet left the tray (the
// tray holds `tray_below` sheets fewer than three), or a file appeared.
struct Moment {
  const char* name;
  int tray_below = 0;     // 0: a file's moment
  const char* file = "";  // in the output folder
};
inline const std::vector<Moment>& TenMoments() {
  static const std::vector<Moment> moments = {
      {"page 1 claimed", 0, "page-001-front.png.part"}, {"sheet 1 picked", 3},
      {"page 1 front written", 0, "page-001-front.png"}, {"page 1 back written", 0, "page-001-back.png"},
      {"page 2 claimed", 0, "page-002-front.png.part"}, {"sheet 2 picked", 2},
      {"page 2 front written", 0, "page-002-front.png"}, {"page 2 back written", 0, "page-002-back.png"},
      {"page 3 claimed", 0, "page-003-front.png.part"}, {"sheet 3 picked", 1},
  };
  return moments;
}

// The sheets in the scanner's tray, looked at through a bridge kept loaded:
// milliseconds a look, not the bridge's loading.
class TrayWatch {
 public:
  explicit TrayWatch(const platform::MachineRoot& root) : bridge_(emulator::install_bridge(root)) {}
  int operator()() {
    auto control = reinterpret_cast<NvEmu_Control_t>(bridge_.symbol("NvEmu_Control"));
    char reply[4096] = {};
    if (control == nullptr || !control("tray 1", reply, sizeof reply)) return -1;
    int sheets = 0;
    for (const char* at = reply; (at = std::strstr(at, "synthetic-")) != nullptr; ++at) ++sheets;
    return sheets;
  }

 private:
  emulator::LoadedBridge bridge_;
};

// Waits until `moment` came (`tray` counts the sheets in the tray); false
// past the limit.
inline bool WaitForMoment(const Moment& moment, const std::filesystem::path& folder, const std::function<int()>& tray,
                          std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (moment.tray_below != 0 ? tray() < moment.tray_below : std::filesystem::exists(folder / moment.file, error)) {
      return true;
    }
  }
  return false;
}

// Another local user (nobody) who, the moment `name` appears in `shared`
// (or, when given, `trigger` in `watched`), moves `name` aside (to
// `name`-moved) and puts a link to `target` in its place.
class FolderSwapper {
 public:
  FolderSwapper(const std::filesystem::path& shared, const std::string& name, const std::filesystem::path& target,
                const std::filesystem::path& watched = {}, const std::string& trigger = {}) {
    const std::filesystem::path look = watched.empty() ? shared : watched;
    const std::string awaited = trigger.empty() ? name : trigger;
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
      const int watch = ::inotify_init1(IN_CLOEXEC);
      if (watch < 0 || ::inotify_add_watch(watch, look.c_str(), IN_CREATE | IN_MOVED_TO) < 0) ::_exit(3);
      if (::write(ready[1], "r", 1) != 1) ::_exit(4);
      alignas(inotify_event) char events[4096];
      for (;;) {
        const ssize_t got = ::read(watch, events, sizeof events);
        if (got <= 0) ::_exit(5);
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && awaited == event->name) {
            const std::filesystem::path made = shared / name;
            const std::string aside = made.string() + "-moved";
            const bool swapped =
                ::rename(made.c_str(), aside.c_str()) == 0 && ::symlink(target.c_str(), made.c_str()) == 0;
            ::_exit(swapped ? 0 : 6);
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's watch does not start";
    ::close(ready[0]);
  }
  ~FolderSwapper() {
    if (child_ > 0 && !done_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;
  // Whether the swap was made (waits for it).
  bool Swapped() {
    int status = 0;
    done_ = ::waitpid(child_, &status, 0) == child_;
    return done_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t child_ = -1;
  bool done_ = false;
};

// A folder of nobody's in `shared`, where a swapped link leads.
inline std::filesystem::path NobodysFolder(const std::filesystem::path& shared) {
  const std::filesystem::path folder = shared / "elsewhere";
  EXPECT_TRUE(AsNobody([&] { return ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0; }));
  return folder;
}

// A road's whole jobs against their page files (`road` as --road names it).
class PageClaimsRun : public MainJobRun {
 protected:
  void TearDown() override { tray_.reset(); }
  int TrayCount() {
    if (!tray_) tray_.emplace(root());
    return (*tray_)();
  }
  static std::vector<std::string> Job(const char* road, const fs::path& folder, const char* resolution = "100") {
    return {"--road", road, "--source", "duplex", "--mode", "gray", "--resolution", resolution, "--output",
            folder.string()};
  }

  // kill -9 at each moment, then a second job of one sheet into the same
  // folder: no false page after either, no claim after the second, whose
  // pages come after the last whole page.
  void ExpectAKillLeavesNoFalsePage(const char* road) {
    using namespace std::chrono_literals;
    for (const Moment& moment : TenMoments()) {
      SCOPED_TRACE(std::string(road) + ": killed once " + moment.name);
      const fs::path folder = Output(std::string("killed-") + road + "-" + std::to_string(&moment - &TenMoments()[0]));
      Device("tray 1 clear");
      Device("paper 1 3");
      Device("pace 1 60");
      const bool through_hal = std::string_view(road) != "adapter";
      {
        FrontEnd job(Job(road, folder));
        ASSERT_TRUE(WaitForMoment(moment, folder, [this] { return TrayCount(); }, 300s)) << job.Text();
        ASSERT_EQ(::kill(job.pid(), SIGKILL), 0);
        ASSERT_TRUE(job.WaitForExit(60s));
      }
      Device("pace 1 0");
      // A HAL outlives its killed job: the tray is changed only once it has
      // ended that job and given the scanner back (a sheet it picked before
      // it saw the client go is read to its end first).
      if (through_hal) {
        const pid_t hal = HalServiceProcess();
        ASSERT_GT(hal, 0);
        ASSERT_TRUE(WaitUntilTheDeadJobEnded(hal, 60s)) << Device("state 1");
      }
      const std::set<std::uint32_t> before = WholePages(folder, true);
      const std::uint32_t last = before.empty() ? 0 : *before.rbegin();
      Device("tray 1 clear");
      Device("paper 1 1");
      FrontEnd next(Job(road, folder));
      const std::optional<std::uint32_t> code = next.WaitForExit(300s);
      ASSERT_TRUE(code) << next.Text();
      EXPECT_EQ(*code, 0u) << next.Text();
      std::set<std::uint32_t> after = WholePages(folder, false);
      for (const std::uint32_t page : before) after.erase(page);
      EXPECT_EQ(after, std::set<std::uint32_t>{last + 1}) << next.Text();
      EXPECT_TRUE(std::filesystem::exists(folder / PageName(last + 1, true))) << next.Text();
    }
  }

  // Two front ends started together into one empty folder: no sheet that
  // left the tray lacks a side.
  void ExpectTwoJobsLoseNoSheet(const char* road) {
    using namespace std::chrono_literals;
    const fs::path folder = Output(std::string("together-") + road);
    Device("tray 1 clear");
    Device("paper 1 3");
    const std::vector<std::uint32_t> sheets = TraySheets();
    Device("pace 1 120");
    FrontEnd first(Job(road, folder, "300"));
    FrontEnd second(Job(road, folder, "300"));
    ASSERT_TRUE(first.WaitForExit(300s)) << first.Text();
    ASSERT_TRUE(second.WaitForExit(300s)) << second.Text();
    Device("pace 1 0");
    ExpectFedSheetsWhole(folder, sheets, Expected::kGray);
    Device("tray 1 clear");
  }

  // The disk fills (another program takes every byte) the moment the last
  // sheet leaves the tray: its sides are written in the room their claims
  // hold, and the claim for a sheet the feeder no longer holds ends the job
  // as the empty feeder does. With a sheet in the tray the same claim stops
  // the job before it is fed, saying how much room a side needs.
  void ExpectADiskFillingAtTheLastSheetEndsWell(const char* road) {
    using namespace std::chrono_literals;
    const fs::path folder = Output(std::string("filling-") + road);
    if (const std::string why = MountSmallDisk(folder, "80m"); !why.empty()) GTEST_SKIP() << why;
    const Unmounted unmounted{folder};
    Device("tray 1 clear");
    Device("paper 1 2");
    const std::vector<std::uint32_t> sheets = TraySheets();
    FrontEnd job(Job(road, folder, "300"));
    ASSERT_TRUE(WaitForMoment({"the tray empty", 1}, folder, [this] { return TrayCount(); }, 300s)) << job.Text();
    const DiskFiller filler(folder);
    const std::optional<std::uint32_t> code = job.WaitForExit(300s);
    ASSERT_TRUE(code) << job.Text();
    EXPECT_EQ(*code, 0u) << job.Text();
    EXPECT_EQ(job.LastLine(), "dune9x-scan: 4 page sides in " + folder.string()) << job.Text();
    for (std::uint32_t page = 1; page <= 2; ++page) {
      EXPECT_EQ(Differences(folder / PageName(page, false), sheets[page - 1], Side::kFront, Expected::kGray), 0u);
      EXPECT_EQ(Differences(folder / PageName(page, true), sheets[page - 1], Side::kRear, Expected::kGray), 0u);
    }
    WholePages(folder, false);

    Device("paper 1 1");
    const std::vector<std::uint32_t> left = TraySheets();
    FrontEnd refused(Job(road, folder, "300"));
    const std::optional<std::uint32_t> stopped = refused.WaitForExit(300s);
    ASSERT_TRUE(stopped) << refused.Text();
    EXPECT_EQ(*stopped, 1u) << refused.Text();
    const std::string last = refused.LastLine();
    EXPECT_NE(last.find(folder.string() + "/page-003-front.png: No space left on device; a side needs up to "),
              std::string::npos)
        << last;
    EXPECT_NE(last.find(" are free"), std::string::npos) << last;
    EXPECT_EQ(TraySheets(), left);
    Device("tray 1 clear");
  }

  // In a group's scans folder another user links `--output` to a folder of
  // theirs, or swaps the folder the job makes for such a link the moment it
  // appears: no page goes there; a job that meets the link stops with a
  // line naming the folder, one that opened the folder first writes into it.
  void ExpectAnotherUsersLinkTakesNoPage(const char* road) {
    using namespace std::chrono_literals;
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a second local user";
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(std::string(road) + (swapped ? ": swapped as it appears" : ": planted"));
      const SharedFolder shared;
      const fs::path elsewhere = NobodysFolder(shared.path());
      const fs::path folder = shared.path() / "scans";
      std::optional<FolderSwapper> swapper;
      if (swapped) {
        swapper.emplace(shared.path(), "scans", elsewhere);
      } else {
        ASSERT_TRUE(AsNobody([&] { return ::symlink(elsewhere.c_str(), folder.c_str()) == 0; }));
      }
      Device("tray 1 clear");
      Device("paper 1 1");
      const std::vector<std::uint32_t> sheets = TraySheets();
      FrontEnd job(Job(road, folder));
      const std::optional<std::uint32_t> code = job.WaitForExit(300s);
      ASSERT_TRUE(code) << job.Text();
      if (swapper) {
        EXPECT_TRUE(swapper->Swapped());
      }
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << job.Text();
      if (*code != 0) {
        EXPECT_EQ(*code, 1u) << job.Text();
        EXPECT_NE(job.LastLine().find("the output folder " + folder.string() + " is a link: refused"),
                  std::string::npos)
            << job.Text();
        EXPECT_EQ(TraySheets(), sheets);
      } else {
        EXPECT_TRUE(swapped) << job.Text();
        EXPECT_EQ(WholePages(shared.path() / "scans-moved", false), std::set<std::uint32_t>{1}) << job.Text();
      }
      Device("tray 1 clear");
    }
  }

  // In a group's scans folder another user swaps the --timings file's
  // folder for a link to a folder of theirs while the job scans (the
  // output folder when the file is in it or below it, a folder of its own
  // otherwise), or links that folder before the job: nothing is written
  // there. Inside the output folder the file goes where the pages go;
  // elsewhere the job names the link and keeps its pages.
  void ExpectAnotherUsersLinkTakesNoTimings(const char* road) {
    using namespace std::chrono_literals;
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a second local user";
    struct Case {
      const char* name;
      const char* timings;  // below the shared folder
      const char* swapped;  // the folder swapped as page 1 is written; empty: `linked` planted before
      const char* linked;
      const char* kept;  // where the file is found after, below the shared folder; empty: nowhere
    };
    const Case cases[] = {
        {"in the output folder", "scans/timings.txt", "scans", "", "scans-moved/timings.txt"},
        {"below the output folder", "scans/sub/timings.txt", "scans", "", "scans-moved/sub/timings.txt"},
        {"in a folder of its own", "times/timings.txt", "times", "", ""},
        {"in a linked folder", "times/timings.txt", "", "times", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(road) + ": " + c.name);
      const SharedFolder shared;
      const fs::path elsewhere = NobodysFolder(shared.path());
      const fs::path folder = shared.path() / "scans";
      ASSERT_TRUE(fs::create_directories(folder / "sub"));
      if (*c.linked == '\0') {
        ASSERT_TRUE(fs::create_directory(shared.path() / "times"));
      }
      std::optional<FolderSwapper> swapper;
      if (*c.swapped != '\0') {
        swapper.emplace(shared.path(), c.swapped, elsewhere, folder, "page-001-front.png");
      } else {
        ASSERT_TRUE(AsNobody([&] { return ::symlink(elsewhere.c_str(), (shared.path() / c.linked).c_str()) == 0; }));
      }
      Device("tray 1 clear");
      Device("paper 1 2");
      // Sheet 2 still to come when page 1 is written.
      Device("pace 1 60");
      std::vector<std::string> arguments = Job(road, folder);
      arguments.insert(arguments.end(), {"--timings", (shared.path() / c.timings).string()});
      FrontEnd job(arguments);
      const std::optional<std::uint32_t> code = job.WaitForExit(300s);
      Device("pace 1 0");
      ASSERT_TRUE(code) << job.Text();
      EXPECT_EQ(*code, 0u) << job.Text();
      if (swapper) {
        EXPECT_TRUE(swapper->Swapped());
      }
      EXPECT_TRUE(fs::is_empty(elsewhere)) << job.Text();
      const fs::path pages = shared.path() / (std::string(c.swapped) == "scans" ? "scans-moved" : "scans");
      EXPECT_EQ(WholePages(pages, false), (std::set<std::uint32_t>{1, 2})) << job.Text();
      if (*c.kept != '\0') {
        EXPECT_TRUE(fs::is_regular_file(shared.path() / c.kept)) << job.Text();
        EXPECT_EQ(job.Text().find("the timings are not written"), std::string::npos) << job.Text();
      } else {
        const fs::path times = shared.path() / "times";
        EXPECT_NE(job.Text().find("the timings are not written: " + (times / "timings.txt").string() +
                                  ": its folder " + times.string() + " is a link, never written through"),
                  std::string::npos)
            << job.Text();
        EXPECT_FALSE(fs::exists(shared.path() / "times-moved" / "timings.txt")) << "written before the swap";
      }
      // Nothing of the file is left beside it either.
      for (const auto& entry : fs::recursive_directory_iterator(shared.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".timings.txt.")) << entry.path();
      }
      Device("tray 1 clear");
    }
  }

 private:
  std::optional<TrayWatch> tray_;
};

}  // namespace mainjob::testing
