// The terminal window host and the host in use.
#include "oemdriver/infowindows/window_host.h"

#include <cstdio>
#include <mutex>

namespace oem {

namespace {

// Prints the windows to standard error and keeps one host for the process, guarded by host_mutex
// and created when first asked for.
std::mutex host_mutex;
std::shared_ptr<WindowHost> current_host;

}  // namespace

int TerminalWindowHost::ShowMessageBox(void*, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "[%s]\n%s\n", caption.c_str(), text.c_str());
  return kMessageBoxOk;
}

void TerminalWindowHost::RunListWindow(ListWindow& window) {
  // OnShow must come first: it fills the list box that the loop dereferences.
  window.OnShow();
  std::fprintf(stderr, "[%s]\n", kListWindowTitle);
  for (const std::string& line : *window.ListBox()) std::fprintf(stderr, "%s\n", line.c_str());
}

std::shared_ptr<WindowHost> CurrentWindowHost() {
  std::lock_guard lock(host_mutex);
  if (!current_host) current_host = std::make_shared<TerminalWindowHost>();
  // The caller gets shared ownership, so a host replaced meanwhile lives until its window call
  // ends.
  return current_host;
}

void SetWindowHost(std::shared_ptr<WindowHost> host) {
  std::lock_guard lock(host_mutex);
  current_host = std::move(host);
}

}  // namespace oem
