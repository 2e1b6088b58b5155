// What a job leaves in its output folder, looked at after a kill, a second
// job or another user's swap: every file at a page's name is a whole PNG,
// no `.part` stays, and the pages number on. The moments of a batch a job
// is killed at, told by the scanner's tray and the files that appear.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "tools/main_job/tests/meddling_user.h"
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

// A folder of nobody's in `shared`, where a swapped link leads.
inline std::filesystem::path NobodysFolder(const std::filesystem::path& shared) {
  const std::filesystem::path folder = shared / "elsewhere";
  EXPECT_TRUE(AsNobody([&] { return ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0; }));
  return folder;
}

// As nobody, a decoy file at each of `names` below `folder` (nobody's own):
// what another user keeps where their links lead.
inline bool PlantDecoys(const std::filesystem::path& folder, const std::set<std::string>& names) {
  return AsNobody([&] {
    for (const std::string& name : names) {
      std::error_code error;
      std::filesystem::create_directories((folder / name).parent_path(), error);
      if (!(std::ofstream(folder / name) << "decoy")) return false;
    }
    return true;
  });
}

// The files below `folder`, by their paths below it.
inline std::set<std::string> FilesBelow(const std::filesystem::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) found.insert(std::filesystem::relative(entry.path(), folder).string());
  }
  return found;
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

  // In a group's scans folder (every folder on the way open to all users,
  // no sticky bit), every place of the output path (the folder, its
  // parent, its grandparent) and of the --timings file's folder's path:
  // - another user's link planted there before the job is refused, naming
  //   the link, before a sheet is fed, and nothing is made through it;
  // - swapped for another user's link once the job opened its folders (the
  //   scanner holding the job's first command), the pages and the timings
  //   go into the folders opened, and the job's lines say where they are
  //   now, with a failing exit;
  // - the user's own link there is followed, and the pages and the timings
  //   are where the user looks.
  // Another user's folder, with their decoys at the names the job writes,
  // is never changed. With the output folder swapped, the timings file is
  // inside it: walked from the folder the job opened.
  void ExpectOnlyTheUsersLinksAreFollowed(const char* road) {
    using namespace std::chrono_literals;
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a second local user";
    enum class Link { kPlanted, kSwapped, kOwn };
    const char* const places[] = {"folder", "parent", "grandparent"};
    const char* const output_tree[] = {"g", "p", "scans"};
    const char* const times_tree[] = {"tg", "tp", "times"};
    const uid_t nobody = meddling::Nobody();
    for (const Link link : {Link::kPlanted, Link::kSwapped, Link::kOwn}) {
      for (const bool timings : {false, true}) {
        if (link != Link::kPlanted && timings) continue;  // one job swaps or links both paths
        for (int place = 0; place < 3; ++place) {
          const char* how = link == Link::kPlanted ? "planted" : link == Link::kSwapped ? "swapped" : "own";
          SCOPED_TRACE(std::string(road) + ": " + how + " link as the " + (timings ? "timings' " : "output ") +
                       places[place]);
          const SharedFolder shared;
          const fs::path elsewhere = NobodysFolder(shared.path());
          const std::set<std::string> decoys = {"page-001-front.png", "timings.txt", "scans/page-001-front.png",
                                                "times/timings.txt", "p/scans/page-001-front.png",
                                                "tp/times/timings.txt"};
          ASSERT_TRUE(PlantDecoys(elsewhere, decoys));
          // The component at `place` of a tree (2: the folder itself), and the path to the folder.
          const auto component = [&](const char* const* tree, int at) {
            fs::path path = shared.path();
            for (int i = 0; i <= at; ++i) path /= tree[i];
            return path;
          };
          const int at = 2 - place;
          const fs::path output = component(output_tree, 2);
          const fs::path times = component(times_tree, 2);
          // With the output folder swapped, the timings go below it.
          const bool inside = link == Link::kSwapped && place == 0;
          const fs::path timings_file = inside ? output / "sub" / "timings.txt" : times / "timings.txt";
          const auto make_folders = [&](const char* const* tree, int stop) {
            for (int i = 0; i < stop; ++i) {
              const fs::path folder = component(tree, i);
              fs::create_directory(folder);
              fs::permissions(folder, fs::perms::all);
            }
          };
          const char* const* linked = timings ? times_tree : output_tree;
          const char* const* other = timings ? output_tree : times_tree;
          if (link == Link::kPlanted) make_folders(other, 3);
          fs::path real;  // the user's own folder its own link leads to
          if (link == Link::kSwapped) {
            make_folders(output_tree, 3);
            make_folders(times_tree, 3);
            if (inside) fs::create_directories(output / "sub");
          } else {
            make_folders(linked, at);
            if (link == Link::kPlanted) {
              ASSERT_TRUE(AsNobody([&] { return ::symlink(elsewhere.c_str(), component(linked, at).c_str()) == 0; }));
            } else {
              real = shared.path() / "mine";
              fs::create_directories(real / (at == 0 ? "p/scans" : at == 1 ? "scans" : ""));
              fs::create_directories(real / (at == 0 ? "tp/times" : at == 1 ? "times" : ""));
              for (const char* const* tree : {output_tree, times_tree}) {
                make_folders(tree, at);
                fs::create_directory_symlink(real, component(tree, at));
              }
            }
          }
          Device("tray 1 clear");
          Device("paper 1 1");
          const std::vector<std::uint32_t> sheets = TraySheets();
          std::vector<std::string> arguments = Job(road, output);
          arguments.insert(arguments.end(), {"--timings", timings_file.string()});
          if (link == Link::kSwapped) Device("hold 1 0x16");
          FrontEnd job(arguments);
          if (link == Link::kSwapped) {
            // The job's folders are open once the scanner holds its first command.
            Device("wait-held 1 120000");
            const bool swapped = AsNobody([&] {
              for (const char* const* tree : {output_tree, times_tree}) {
                const fs::path made = component(tree, at);
                if (inside && tree == times_tree) continue;
                if (::rename(made.c_str(), (made.string() + "-moved").c_str()) != 0 ||
                    ::symlink(elsewhere.c_str(), made.c_str()) != 0) {
                  return false;
                }
              }
              return true;
            });
            Device("let-go 1");
            ASSERT_TRUE(swapped);
          }
          const std::optional<std::uint32_t> code = job.WaitForExit(300s);
          ASSERT_TRUE(code) << job.Text();
          EXPECT_EQ(FilesBelow(elsewhere), decoys) << job.Text();
          const fs::path link_path = component(linked, at);
          switch (link) {
            case Link::kPlanted: {
              EXPECT_EQ(*code, 1u) << job.Text();
              const std::string refused = (link_path == (timings ? times : output) ? "" : ": " + link_path.string()) +
                                          " is a link of user " + std::to_string(nobody) +
                                          " in a folder other users can write: refused";
              EXPECT_EQ(job.LastLine(), timings ? "dune9x-scan: the timings cannot be written: " +
                                                      timings_file.string() + ": its folder " + times.string() + refused
                                                : "dune9x-scan: the output folder " + output.string() + refused)
                  << job.Text();
              EXPECT_EQ(TraySheets(), sheets) << "a sheet was fed";
              break;
            }
            case Link::kSwapped: {
              EXPECT_EQ(*code, 1u) << job.Text();
              const auto moved = [&](const char* const* tree) {
                fs::path path = component(tree, at).string() + "-moved";
                for (int i = at + 1; i < 3; ++i) path /= tree[i];
                return path;
              };
              const fs::path pages = moved(output_tree);
              EXPECT_EQ(WholePages(pages, false), std::set<std::uint32_t>{1}) << job.Text();
              EXPECT_EQ(job.LastLine(), "dune9x-scan: 2 page sides in " + pages.string() + ": " + output.string() +
                                            " no longer names the folder they were written in")
                  << job.Text();
              const fs::path timings_now = inside ? pages / "sub" : moved(times_tree);
              EXPECT_TRUE(fs::is_regular_file(timings_now / "timings.txt")) << job.Text();
              EXPECT_NE(job.Text().find("dune9x-scan: the timings are in " + timings_now.string() + ": " +
                                        timings_file.parent_path().string() +
                                        " no longer names the folder they were written in\n"),
                        std::string::npos)
                  << job.Text();
              break;
            }
            case Link::kOwn:
              EXPECT_EQ(*code, 0u) << job.Text();
              EXPECT_EQ(job.LastLine(), "dune9x-scan: 2 page sides in " + output.string()) << job.Text();
              EXPECT_EQ(WholePages(output, false), std::set<std::uint32_t>{1}) << job.Text();
              EXPECT_TRUE(fs::is_regular_file(timings_file)) << job.Text();
              EXPECT_FALSE(fs::is_empty(real)) << "the pages are not where the user's link leads";
              break;
          }
          // Nothing of the timings file is left beside it either.
          for (const auto& entry : fs::recursive_directory_iterator(shared.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".timings.txt.")) << entry.path();
          }
          Device("tray 1 clear");
        }
      }
    }
  }

 private:
  std::optional<TrayWatch> tray_;
};

}  // namespace mainjob::testing
