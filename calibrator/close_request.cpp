// SIGTERM reaches the window's thread through a socket pair (a signal handler
// may only write).
#include "calibrator/close_request.h"

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace calibrator {
namespace {

// The write end for the handler; one window a process.
volatile std::sig_atomic_t g_WriteFd = -1;

extern "C" void OnTerminate(int) {
  const int fd = g_WriteFd;
  if (fd < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
}

}  // namespace

CloseRequest::CloseRequest(std::function<void()> close) : m_Close(std::move(close)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_Fds) != 0) return;
  m_pNotifier = std::make_unique<QSocketNotifier>(m_Fds[0], QSocketNotifier::Read);
  QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [this] {
    char bytes[16];
    while (::read(m_Fds[0], bytes, sizeof bytes) > 0) {
    }
    m_Close();
  });
  g_WriteFd = m_Fds[1];
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

CloseRequest::~CloseRequest() {
  if (m_Fds[0] < 0) return;
  std::signal(SIGTERM, SIG_DFL);
  g_WriteFd = -1;
  m_pNotifier.reset();
  ::close(m_Fds[0]);
  ::close(m_Fds[1]);
}

}  // namespace calibrator
