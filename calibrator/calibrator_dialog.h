// MRVScannerCalibrator: the progress window of one calibration or cleaning
// run. It polls the run, shows the scanner's texts and progress, passes a
// cancel request on and closes itself a while after the run ends.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

#include "calibrator/hal_wrapper.h"
#include "calibrator/status_poller.h"

namespace calibrator {

// Cancel closes the window within this, whether the HAL answers or not.
inline constexpr int kCancelClosesWithinMs = 1000;

// How often the run is polled and how long the window stays after it ends.
struct DialogTimings {
  int pollMs = 500;
  int closeAfterEndMs = 5000;
  // The run's "canceled" text shows this long: the run has ended by then,
  // so nothing of the scanner waits for it.
  int closeAfterCancelMs = 400;
  int closeAfterErrorBoxMs = 1;
  int closeAfterFailedPollMs = 5000;
  // How long a Cancel waits for a HAL that does not answer the poll out.
  int cancelPatienceMs = 500;
  // How often a run asked to cancel is polled: its end shows at once.
  int cancelPollMs = 100;
};

class MRVScannerCalibrator : public QDialog {
  Q_OBJECT

 public:
  explicit MRVScannerCalibrator(CHALWrapper* pWrapper, QWidget* parent = nullptr,
                                const DialogTimings& timings = DialogTimings());
  ~MRVScannerCalibrator() override;

  void reject() override;

  QLabel* StatusLabel() const { return m_labelStatusText; }
  QLabel* MaintenanceLabel() const { return m_labelMaintenanceText; }
  QLabel* IconLabel() const { return m_labelIcon; }
  QProgressBar* ProgressBar() const { return m_progressBar; }
  QPushButton* Button() const { return m_pushButton; }
  bool Polling() const { return m_nTimerId != 0; }
  // A poll is out and not yet answered.
  bool WaitingForTheScanner() const { return m_pPoller->Waiting(); }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void BuildForm();
  // Grows the window so every text shows whole.
  void FitTexts();
  void StopPolling();
  void ScheduleClose(int delayMs);
  void OnPolled(platform::HRESULT hr, std::uint32_t status);
  void OnCancelPatienceOver();

  CHALWrapper* m_pWrapper;
  DialogTimings m_Timings;
  int m_nTimerId = 0;
  bool m_bCancelRequested = false;
  bool m_bCloseScheduled = false;
  std::unique_ptr<QPixmap> m_pIcon;
  QLabel* m_labelIcon = nullptr;
  QLabel* m_labelMaintenanceText = nullptr;
  QLabel* m_labelStatusText = nullptr;
  QProgressBar* m_progressBar = nullptr;
  QPushButton* m_pushButton = nullptr;
  // Last, so it goes first and no answer arrives at a window half gone.
  std::unique_ptr<StatusPoller> m_pPoller;
};

}  // namespace calibrator
