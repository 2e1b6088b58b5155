// The page sequence, one dialog per page with a thread that raises it.
#include "install/custom_actions/picture/installation_pages.h"

#include <filesystem>
#include <memory>
#include <thread>

#include "install/custom_actions/picture/page_title.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/path_mapping.h"
#include "platform/text/case_fold.h"

namespace picture {

namespace {

// Walks through a model's HTML pages: the folder comes from the INF path, a page is shown modally,
// and the string it hands back is resolved to the next page inside that folder. While the dialog
// blocks the caller, a second thread looks for its window by title and puts it on top. Two events
// tie the threads together: stop ends the search, done reports that it ended. Each page has its
// own thread and events, and the thread is joined before the next page opens.
constexpr std::string_view kDriversFolder = "\\Drivers\\";

// A path that cannot be mapped counts as missing, and the error_code overload keeps a file system
// error from throwing.
bool PageExists(const std::string& windowsPath) {
  const platform::MappedPath path = platform::map_windows_path(windowsPath);
  std::error_code error;
  return path && std::filesystem::exists(path.host(), error);
}

}  // namespace

std::string DialogOptions(int heightPx, int widthPx) {
  char text[128];
  // The fixed text has 68 characters and two ints add at most 22, so 128 bytes always hold the
  // result.
  std::snprintf(text, sizeof text, "dialogHeight: %dpx; dialogWidth: %dpx; help: no; scroll: no; status: no;",
                heightPx, widthPx);
  return text;
}

std::optional<std::string> ModelFolderOfInf(std::string_view infPath) {
  // Finds the first match, with case respected: "C:\K\DUNE9X\Drivers\DUNE9X.inf" gives
  // "C:\K\DUNE9X\".
  const std::size_t at = infPath.find(kDriversFolder);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(infPath.substr(0, at + 1));
}

std::optional<std::string> NextPagePath(std::string_view modelFolder, std::string_view result) {
  const std::optional<std::string> folder = platform::normalize_windows_path(modelFolder);
  const std::optional<std::string> page = platform::normalize_windows_path(std::string(modelFolder) + std::string(result));
  if (!folder || !page) return std::nullopt;
  std::string prefix = *folder;
  // Without the closing backslash, a folder "C:\K\A" would also accept "C:\K\AB\x.htm" as lying
  // inside it.
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  if (page->size() <= prefix.size() || !platform::iequals(std::string_view(*page).substr(0, prefix.size()), prefix) ||
      page->back() == '\\') {
    return std::nullopt;
  }
  return page;
}

void RaiseInstallationPictureWindow(const std::string& title, const platform::Event& stop, WindowManager& windows,
                                    const RaiseTiming& timing) {
  if (title.empty()) return;
  // Waiting comes before searching, so a dialog closed within pollMs is never searched for. With
  // the default times a failed search is repeated after 1100 ms: 100 here below, then 1000 again.
  while (stop.wait(timing.pollMs) == platform::kWaitTimedOut) {
    if (const std::optional<WindowHandle> window = windows.FindTopLevel(title)) {
      windows.MakeTopmost(*window);
      return;
    }
    if (stop.wait(timing.retryMs) != platform::kWaitTimedOut) return;
  }
}

std::optional<std::string> ShowInstallationPicture(const std::string& pagePath, HtmlDialogHost& dialog,
                                                   WindowManager& windows, const RaiseTiming& timing) {
  const std::string title = GetPageTitle(pagePath);
  // Manual reset keeps an event set once it is signalled, so a wait that begins after the set
  // still sees it.
  const platform::Created<platform::Event> stop = platform::Event::create(platform::EventReset::kManual, false);
  const platform::Created<platform::Event> done = platform::Event::create(platform::EventReset::kManual, false);
  if (!stop.ok() || !done.ok()) return std::nullopt;
  std::thread raiser([&] {
    RaiseInstallationPictureWindow(title, stop.object, windows, timing);
    done.object.set();
  });
  const std::optional<std::string> result = dialog.ShowModal(pagePath, DialogOptions());
  stop.object.set();
  // Waits up to 4 steps of 1000 ms by default. Running out of steps only writes a log line; the
  // join is what lets the thread's references to these locals end in time.
  int step = 0;
  while (step < timing.joinSteps && done.object.wait(timing.joinStepMs) == platform::kWaitTimedOut) ++step;
  if (step == timing.joinSteps) sysutil::WriteTraceLog("ShowInstallationPicture: the raising thread is late");
  // The thread waits on nothing but the stop event and the window manager's
  // own quick calls, so once stopped it ends.
  raiser.join();
  return result;
}

void ShowInstallationPages(std::string_view infPath, HtmlDialogHost& dialog, WindowManager& windows,
                           const RaiseTiming& timing) {
  const std::optional<std::string> folder = ModelFolderOfInf(infPath);
  if (!folder) return;
  std::string page = *folder + "InstallRef.htm";
  if (!PageExists(page)) page = *folder + "InstallReference.htm";
  // Kept in normal form because NextPagePath returns that form; a page that names itself is then
  // recognised however its path was spelled.
  std::string shownAs = platform::normalize_windows_path(page).value_or(page);
  // The check for a page naming itself misses longer cycles, such as A to B and back to A; this
  // bound ends them after 64 dialogs.
  for (int shown = 0; shown < kMaxInstallationPages; ++shown) {
    const std::optional<std::string> result = ShowInstallationPicture(page, dialog, windows, timing);
    if (!result || result->empty()) return;
    const std::optional<std::string> next = NextPagePath(*folder, *result);
    if (!next) {
      sysutil::WriteTraceLog("ShowInstallationPages: page '%s' names '%s' outside the model folder", page.c_str(),
                             result->c_str());
      return;
    }
    if (platform::iequals(*next, shownAs)) {
      sysutil::WriteTraceLog("ShowInstallationPages: page '%s' names itself", page.c_str());
      return;
    }
    page = *next;
    shownAs = *next;
  }
  sysutil::WriteTraceLog("ShowInstallationPages: more than %d pages", kMaxInstallationPages);
}

}  // namespace picture
