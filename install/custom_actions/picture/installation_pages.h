// The model's installation pages, shown one after another while the driver
// is installed: each page's result names the next page in the model folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "install/custom_actions/picture/html_dialog.h"
#include "platform/sync/kernel_objects.h"

namespace picture {

// Waits of the raising thread; tests run them short.
struct RaiseTiming {
  std::uint32_t pollMs = 1000;  // wait on the stop event between searches
  std::uint32_t retryMs = 100;  // pause after a search that found nothing
  std::uint32_t joinStepMs = 1000;
  int joinSteps = 4;
};

// More pages than any installation has: a cycle of pages ends here.
inline constexpr int kMaxInstallationPages = 64;

// The model folder ("...\Kestrelon\<model>\") from the model INF path: the
// text up to and including the "\" that begins "\Drivers\"; nullopt without it.
std::optional<std::string> ModelFolderOfInf(std::string_view infPath);

// The page a result names (its normal form), when it lies inside the model
// folder; nullopt for a result that climbs out of it or names no file.
std::optional<std::string> NextPagePath(std::string_view modelFolder, std::string_view result);

// Looks for the window titled `title` until it is found (then made topmost)
// or `stop` is set. Returns at once for an empty title.
void RaiseInstallationPictureWindow(const std::string& title, const platform::Event& stop, WindowManager& windows,
                                    const RaiseTiming& timing);

// Shows one page with its raising thread beside the dialog; the dialog's
// string result or nullopt.
std::optional<std::string> ShowInstallationPicture(const std::string& pagePath, HtmlDialogHost& dialog,
                                                   WindowManager& windows, const RaiseTiming& timing = {});

// Runs the page sequence of the model INF's folder: InstallRef.htm when it
// exists, else InstallReference.htm, then each page the previous one names.
// Ends on an empty result, a page that names itself or leaves the folder,
// or after kMaxInstallationPages pages.
void ShowInstallationPages(std::string_view infPath, HtmlDialogHost& dialog, WindowManager& windows,
                           const RaiseTiming& timing = {});

}  // namespace picture
