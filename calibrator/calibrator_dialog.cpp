#include "calibrator/calibrator_dialog.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace calibrator {

// A run that takes the cancel has ended within a few of its polls; one whose
// HAL does not answer is let go after the patience and half of it again.
static_assert(DialogTimings{}.cancelPollMs * 2 + DialogTimings{}.closeAfterCancelMs < kCancelClosesWithinMs);
static_assert(DialogTimings{}.cancelPatienceMs * 3 / 2 < kCancelClosesWithinMs);

namespace {

// The catalogues name the dialog's texts by its class name alone; tr() would
// look them up under the namespace-qualified name and find none.
QString DialogText(const char* text) { return QCoreApplication::translate("MRVScannerCalibrator", text); }

}  // namespace

MRVScannerCalibrator::MRVScannerCalibrator(CHALWrapper* pWrapper, QWidget* parent, const DialogTimings& timings)
    : QDialog(parent), m_pWrapper(pWrapper), m_Timings(timings) {
  BuildForm();
  // A plug-in without the module interface leaves the window without a picture.
  if (m_pWrapper->m_pModuleBase != nullptr) {
    m_pIcon.reset(m_pWrapper->m_pModuleBase->getImage(m_pWrapper->m_bClean ? 6 : 5));
  }
  if (m_pIcon && !m_pIcon->isNull()) {
    setWindowIcon(QIcon(*m_pIcon));
    m_labelIcon->setPixmap(*m_pIcon);
  }
  setWindowTitle(QString::fromStdString(m_pWrapper->m_strFriendlyName) + QLatin1Char(' ') +
                 (m_pWrapper->m_bClean ? DialogText("Scanner Cleaning") : DialogText("Scanner Calibration")));
  m_labelMaintenanceText->setText(m_pWrapper->m_strMaintenanceText);
  m_labelStatusText->setText(m_pWrapper->m_strStatusText);
  m_progressBar->setValue(0);
  m_pushButton->setText(m_pWrapper->m_bCancelAbility ? DialogText("Cancel") : DialogText("Close"));
  m_pushButton->setEnabled(m_pWrapper->m_bCancelAbility);
  connect(m_pushButton, &QPushButton::clicked, this, &MRVScannerCalibrator::reject);
  FitTexts();
  m_pPoller = std::make_unique<StatusPoller>(m_pWrapper, this, [this](platform::HRESULT hr, std::uint32_t status) {
    OnPolled(hr, status);
  });
  m_nTimerId = startTimer(m_Timings.pollMs);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
}

MRVScannerCalibrator::~MRVScannerCalibrator() { StopPolling(); }

void MRVScannerCalibrator::BuildForm() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("MRVScannerCalibratorClass"));
  resize(470, 240);
  auto* verticalLayout = new QVBoxLayout(this);
  verticalLayout->setSpacing(6);
  verticalLayout->setContentsMargins(11, 11, 11, 11);
  auto* horizontalLayout = new QHBoxLayout;
  horizontalLayout->setSpacing(6);
  auto* verticalLayout_4 = new QVBoxLayout;
  verticalLayout_4->setSpacing(6);
  m_labelIcon = new QLabel(this);
  m_labelIcon->setObjectName(QStringLiteral("m_labelIcon"));
  m_labelIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_labelIcon->setMinimumSize(130, 130);
  m_labelIcon->setMaximumSize(130, 130);
  m_labelIcon->setBaseSize(130, 130);
  m_labelIcon->setScaledContents(true);
  m_labelIcon->setAlignment(Qt::AlignCenter);
  m_labelIcon->setWordWrap(true);
  m_labelIcon->setText(QCoreApplication::translate("MRVScannerCalibratorClass", "Do Not Translate"));
  verticalLayout_4->addWidget(m_labelIcon);
  verticalLayout_4->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
  horizontalLayout->addLayout(verticalLayout_4);
  horizontalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
  m_labelMaintenanceText = new QLabel(QStringLiteral("TextLabel"), this);
  m_labelMaintenanceText->setObjectName(QStringLiteral("m_labelMaintenanceText"));
  m_labelMaintenanceText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_labelMaintenanceText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_labelMaintenanceText->setWordWrap(true);
  horizontalLayout->addWidget(m_labelMaintenanceText);
  verticalLayout->addLayout(horizontalLayout);

  auto* verticalLayout_2 = new QVBoxLayout;
  verticalLayout_2->setSpacing(6);
  m_labelStatusText = new QLabel(QStringLiteral("TextLabel"), this);
  m_labelStatusText->setObjectName(QStringLiteral("m_labelStatusText"));
  m_labelStatusText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_labelStatusText->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  m_labelStatusText->setWordWrap(true);
  verticalLayout_2->addWidget(m_labelStatusText);
  m_progressBar = new QProgressBar(this);
  m_progressBar->setObjectName(QStringLiteral("m_progressBar"));
  m_progressBar->setValue(0);
  verticalLayout_2->addWidget(m_progressBar);
  auto* verticalLayout_3 = new QVBoxLayout;
  verticalLayout_3->setSpacing(6);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  verticalLayout_3->addWidget(line);
  auto* horizontalLayout_2 = new QHBoxLayout;
  horizontalLayout_2->setSpacing(6);
  horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  m_pushButton = new QPushButton(QStringLiteral("PushButton"), this);
  m_pushButton->setObjectName(QStringLiteral("m_pushButton"));
  horizontalLayout_2->addWidget(m_pushButton);
  verticalLayout_3->addLayout(horizontalLayout_2);
  verticalLayout_2->addLayout(verticalLayout_3);
  verticalLayout->addLayout(verticalLayout_2);
  setWindowTitle(QStringLiteral("MRVScannerCalibrator"));
}

void MRVScannerCalibrator::FitTexts() {
  // Wrapped texts need more height as fonts grow (larger DPI, other
  // languages): the window grows until each of them shows whole.
  QLayout* form = layout();
  if (form == nullptr) return;
  form->activate();
  const int needed = form->hasHeightForWidth() ? form->totalHeightForWidth(width()) : form->totalSizeHint().height();
  const int wide = std::max(width(), form->totalMinimumSize().width());
  if (needed > height() || wide > width()) resize(wide, std::max(needed, height()));
}

void MRVScannerCalibrator::StopPolling() {
  if (m_nTimerId != 0) killTimer(m_nTimerId);
  m_nTimerId = 0;
}

void MRVScannerCalibrator::ScheduleClose(int delayMs) {
  m_pushButton->setText(DialogText("Close"));
  m_pushButton->setEnabled(true);
  if (m_bCloseScheduled) return;
  m_bCloseScheduled = true;
  QTimer::singleShot(delayMs, this, &MRVScannerCalibrator::reject);
}

void MRVScannerCalibrator::timerEvent(QTimerEvent* event) {
  if (event->timerId() != m_nTimerId) {
    QDialog::timerEvent(event);
    return;
  }
  // The HAL is asked on the poller's thread; a poll still out is waited for.
  m_pPoller->Poll(m_bCancelRequested);
}

void MRVScannerCalibrator::OnPolled(platform::HRESULT hr, std::uint32_t status) {
  if (m_nTimerId == 0) return;  // the window stopped following the run meanwhile
  if (hr != platform::S_OK) {
    // The run can no longer be followed: polling on would only fail again.
    StopPolling();
    m_labelStatusText->setText(m_pWrapper->m_strErrorText);
    FitTexts();
    m_pWrapper->m_bRunning = false;
    ScheduleClose(m_Timings.closeAfterFailedPollMs);
    return;
  }
  if (status == kStatusComplete || status == kStatusCompleteWithError || status == kStatusCanceled) {
    StopPolling();
    m_pWrapper->m_bRunning = false;
    m_pWrapper->m_nProgress = 100;
    int delay = status == kStatusCanceled ? m_Timings.closeAfterCancelMs : m_Timings.closeAfterEndMs;
    if (status == kStatusCompleteWithError && !m_pWrapper->m_strErrMessageText.isEmpty()) {
      // Unlocked first, so the user can unplug the scanner while the box is up.
      m_pWrapper->UnInitialize();
      m_labelStatusText->setText(m_pWrapper->m_strErrorText);
      QMessageBox box(QMessageBox::Critical, QString::fromStdString(m_pWrapper->m_strFriendlyName),
                      m_pWrapper->m_strErrMessageText, QMessageBox::Ok, this);
      box.setDefaultButton(static_cast<QPushButton*>(nullptr));
      box.exec();
      delay = m_Timings.closeAfterErrorBoxMs;
    }
    ScheduleClose(delay);
  }
  m_labelStatusText->setText(status == kStatusCompleteWithError ? m_pWrapper->m_strErrorText
                                                                : m_pWrapper->m_strStatusText);
  m_progressBar->setValue(m_pWrapper->m_nProgress);
  FitTexts();
}

void MRVScannerCalibrator::reject() {
  if (m_pWrapper->m_bRunning) {
    if (!m_bCancelRequested) {
      m_bCancelRequested = true;
      if (m_nTimerId != 0) {
        // The request goes out now, not with the next poll, and the run's
        // end is looked for often: the window closes within the second.
        killTimer(m_nTimerId);
        m_nTimerId = startTimer(m_Timings.cancelPollMs);
        m_pPoller->Poll(true);
      }
      QTimer::singleShot(m_Timings.cancelPatienceMs, this, &MRVScannerCalibrator::OnCancelPatienceOver);
    }
    return;
  }
  QDialog::reject();
}

void MRVScannerCalibrator::OnCancelPatienceOver() {
  // A HAL that answers carries the cancel to the run, which ends it; one that
  // does not answer (a poll out for half the patience, where a working one
  // answers within milliseconds) would keep the user waiting for its call's
  // bound, so the window closes without it.
  if (!m_pWrapper->m_bRunning || m_nTimerId == 0) return;
  const int half = std::max(1, m_Timings.cancelPatienceMs / 2);
  if (m_pPoller->OutFor() < std::chrono::milliseconds(half)) {
    QTimer::singleShot(half, this, &MRVScannerCalibrator::OnCancelPatienceOver);
    return;
  }
  StopPolling();
  m_pWrapper->m_bRunning = false;
  m_pWrapper->m_bHalNotAnswering = true;
  m_labelStatusText->setText(NotAnsweringText());
  QDialog::reject();
}

}  // namespace calibrator
