// The page sequence with a recording dialog: first page, next pages named by
// results, and the ways a sequence ends; the raising thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/custom_actions/picture/installation_pages.h"
#include "install/custom_actions/picture/tests/fake_dialog.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"

const char sysutil::kTraceLogFileName[] = "CustomActions.log";

namespace picture {
namespace {

constexpr const char* kFolder = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\";
constexpr const char* kInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";

// Short waits: the raising thread's pace is not what these tests are about.
constexpr RaiseTiming kQuick{5, 1, 1000, 4};

class InstallationPages : public platform::testing::MachineRootTest {
 protected:
  void Page(const std::string& name, const std::string& text = "<title>x</title>") {
    const std::filesystem::path host = platform::map_windows_path(std::string(kFolder) + name).value();
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << text;
  }
  testing::FakeDialog dialog_;
};

TEST_F(InstallationPages, SequencesFromTheFirstPageOnward) {
  using Script = std::map<std::string, std::optional<std::string>>;
  struct Case {
    const char* what;
    std::vector<std::string> files;
    Script script;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"only InstallReference.htm", {"InstallReference.htm"}, {{"InstallReference.htm", ""}},
       {"InstallReference.htm"}},
      {"neither first page: InstallReference.htm is still asked for", {}, {}, {"InstallReference.htm"}},
      {"InstallRef.htm first, its result names the next page",
       {"InstallRef.htm", "InstallReference.htm", "Page2.htm"},
       {{"InstallRef.htm", "Page2.htm"}, {"Page2.htm", std::nullopt}},
       {"InstallRef.htm", "Page2.htm"}},
      {"a page in a subfolder", {"InstallRef.htm", "more\\Page3.htm"},
       {{"InstallRef.htm", "more\\Page3.htm"}}, {"InstallRef.htm", "more\\Page3.htm"}},
      {"a page naming itself ends", {"InstallRef.htm"}, {{"InstallRef.htm", "InstallRef.htm"}}, {"InstallRef.htm"}},
      {"a page naming itself another way ends", {"InstallRef.htm"}, {{"InstallRef.htm", ".\\installref.HTM"}},
       {"InstallRef.htm"}},
      {"a result leaving the model folder ends", {"InstallRef.htm"},
       {{"InstallRef.htm", "..\\..\\..\\Windows\\evil.htm"}}, {"InstallRef.htm"}},
      {"a result naming the folder ends", {"InstallRef.htm"}, {{"InstallRef.htm", "sub\\"}}, {"InstallRef.htm"}},
  };
  for (const Case& c : cases) {
    // A drive emptied: the machine's drive_c/ itself stays.
    for (const auto& entry : std::filesystem::directory_iterator(root().drive_c())) {
      std::filesystem::remove_all(entry.path());
    }
    for (const std::string& file : c.files) Page(file);
    testing::FakeDialog dialog;
    dialog.script = c.script;
    ShowInstallationPages(kInf, dialog, dialog, kQuick);
    std::vector<std::string> names;
    for (const std::string& page : dialog.shown) names.push_back(page.substr(std::string(kFolder).size()));
    EXPECT_EQ(names, c.shown) << c.what;
  }
}

TEST_F(InstallationPages, TwoPagesNamingEachOtherEndAfterTheLimit) {
  Page("InstallRef.htm");
  Page("Back.htm");
  dialog_.script = {{"InstallRef.htm", "Back.htm"}, {"Back.htm", "InstallRef.htm"}};
  ShowInstallationPages(kInf, dialog_, dialog_, kQuick);
  EXPECT_EQ(dialog_.shown.size(), static_cast<std::size_t>(kMaxInstallationPages));
}

TEST_F(InstallationPages, AnInfPathWithoutTheDriversFolderShowsNothing) {
  ShowInstallationPages("C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\DUNE9X.inf", dialog_, dialog_, kQuick);
  ShowInstallationPages("DUNE9X", dialog_, dialog_, kQuick);
  EXPECT_TRUE(dialog_.shown.empty());
}

TEST_F(InstallationPages, ThePagesWindowIsFoundByItsTitleAndRaised) {
  Page("InstallRef.htm", "<html>\n<title>Duneskipper 9X</title>\n");
  dialog_.captions["InstallRef.htm"] = "Duneskipper 9X";
  dialog_.waitForRaise = true;
  EXPECT_EQ(ShowInstallationPicture(std::string(kFolder) + "InstallRef.htm", dialog_, dialog_, kQuick), std::nullopt);
  EXPECT_EQ(dialog_.topmost, std::vector<WindowHandle>{testing::FakeDialog::kWindow});
  ASSERT_EQ(dialog_.options.size(), 1u);
  EXPECT_EQ(dialog_.options[0], "dialogHeight: 550px; dialogWidth: 750px; help: no; scroll: no; status: no;");
}

TEST_F(InstallationPages, APageWithoutATitleIsShownButNeverSearchedFor) {
  Page("InstallRef.htm", "<html><body>no title</body></html>");
  dialog_.script = {{"InstallRef.htm", "Next.htm"}};
  const RaiseTiming slowPoll{60000, 60000, 1000, 4};  // a search would only come after a minute
  EXPECT_EQ(ShowInstallationPicture(std::string(kFolder) + "InstallRef.htm", dialog_, dialog_, slowPoll),
            std::optional<std::string>("Next.htm"));
  EXPECT_EQ(dialog_.searches, 0);
  EXPECT_TRUE(dialog_.topmost.empty());
}

TEST_F(InstallationPages, TheRaisingThreadStopsWhenTheDialogClosesBeforeItsWindowAppears) {
  Page("InstallRef.htm", "<title>Never shown as a window</title>");
  const RaiseTiming slowPoll{60000, 60000, 1000, 4};
  // Returns as soon as the dialog closed: the thread is stopped, not waited out.
  ShowInstallationPicture(std::string(kFolder) + "InstallRef.htm", dialog_, dialog_, slowPoll);
  EXPECT_TRUE(dialog_.topmost.empty());
}

}  // namespace
}  // namespace picture
