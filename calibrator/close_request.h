// The system asking the tool to close (SIGTERM, as a session's end or a
// task manager asks a window to close): the window then closes as its
// Cancel closes it.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace calibrator {

class CloseRequest {
 public:
  // Runs `close` on this thread for each SIGTERM while this object lives.
  explicit CloseRequest(std::function<void()> close);
  ~CloseRequest();
  CloseRequest(const CloseRequest&) = delete;
  CloseRequest& operator=(const CloseRequest&) = delete;

 private:
  int m_Fds[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> m_pNotifier;
  std::function<void()> m_Close;
};

}  // namespace calibrator
