// Pages written to the log instead of a screen.
#include "install/custom_actions/picture/logged_pages.h"

#include "install/custom_actions/picture/page_title.h"
#include "install/sysutil/trace_log.h"

namespace picture {

std::optional<std::string> LoggedPagesHost::ShowModal(const std::string& pagePath, const std::string&) {
  sysutil::WriteTraceLog("Installation page (no display): '%s' \"%s\"", pagePath.c_str(),
                         GetPageTitle(pagePath).c_str());
  return std::nullopt;
}

}  // namespace picture
