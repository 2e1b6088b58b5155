// The progress window over a run the fake HAL scripts poll by poll.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <future>
#include <thread>

#include "calibrator/calibrator_dialog.h"
#include "calibrator/calibrator_language.h"
#include "calibrator/tests/wrapper_fixture.h"
#include "lld/device/maintenance_xml.h"
#include "lld/oem/oem_error_map.h"
#include "settings_ui/module/translation_loader.h"

namespace calibrator {
namespace {

using testing::FakeHalAnswer;
using testing::FakeHalCall;
using testing::kSymbolic;

// Short delays; the long ones would only make a test wait, never change it.
constexpr DialogTimings kFast{5, 30, 10, 1, 30};

class CalibratorDialog : public testing::WrapperFixture {
 protected:
  void TearDown() override {
    m_Wrapper.reset();  // the plug-in goes while the application lives
    WrapperFixture::TearDown();
  }
  void Start(const std::string& startReply) {
    AddDevice("0000", "Duneskipper 9X");
    m_Script->Answer(hal::MRVHAL_CC_START_CALIBRATION, {platform::S_OK, startReply, {}});
    m_Wrapper = std::make_unique<CHALWrapper>(false);
    ASSERT_EQ(m_Wrapper->Initialize(kSymbolic), platform::S_OK);
    ASSERT_EQ(m_Wrapper->StartOperation(), platform::S_OK);
  }
  // Runs the dialog until it closes itself.
  void RunToClose(MRVScannerCalibrator& dialog) {
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    loop.exec();
  }
  std::unique_ptr<CHALWrapper> m_Wrapper;
};

TEST_F(CalibratorDialog, TitleTextsAndAButtonThatCannotCancel) {
  Start("<R><CancelAbility>Off</CancelAbility><MaintenanceText>Insert the target</MaintenanceText>"
        "<StatusText>Starting</StatusText></R>");
  MRVScannerCalibrator dialog(m_Wrapper.get(), nullptr, kFast);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Duneskipper 9X Scanner Calibration"));
  EXPECT_EQ(dialog.MaintenanceLabel()->text(), QStringLiteral("Insert the target"));
  EXPECT_EQ(dialog.StatusLabel()->text(), QStringLiteral("Starting"));
  EXPECT_EQ(dialog.Button()->text(), QStringLiteral("Close"));
  EXPECT_FALSE(dialog.Button()->isEnabled());
  EXPECT_FALSE(dialog.IconLabel()->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_EQ(dialog.windowFlags(),
            Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
}

TEST_F(CalibratorDialog, APlugInWithoutTheModuleInterfaceGivesNoIcon) {
  Start("<R/>");
  m_Wrapper->m_pModuleBase = nullptr;
  MRVScannerCalibrator dialog(m_Wrapper.get(), nullptr, kFast);
  EXPECT_TRUE(dialog.IconLabel()->pixmap(Qt::ReturnByValue).isNull());
}

TEST_F(CalibratorDialog, CancelIsCarriedByTheNextPollAndStatus7Closes) {
  Start("<R><StatusText>Starting</StatusText></R>");
  m_Script->SetHook([](const FakeHalCall& call) -> std::optional<FakeHalAnswer> {
    if (hal::control_code(call.code) != hal::MRVHAL_CC_GET_CALIBRATION_STATUS) return std::nullopt;
    if (call.bufIn == 1u) return FakeHalAnswer{platform::S_OK, "<R><StatusText>Canceled</StatusText></R>", 7u};
    return FakeHalAnswer{platform::S_OK, "<R><Progress>30</Progress></R>", 4u};
  });
  MRVScannerCalibrator dialog(m_Wrapper.get(), nullptr, kFast);
  dialog.Button()->click();  // cancel while running: the window stays
  RunToClose(dialog);
  EXPECT_FALSE(m_Wrapper->m_bRunning);
  EXPECT_EQ(dialog.StatusLabel()->text(), QStringLiteral("Canceled"));
  EXPECT_EQ(dialog.ProgressBar()->value(), 100);
  const auto calls = m_Script->Calls();
  EXPECT_EQ(calls.back().bufIn, 1u);
}

TEST_F(CalibratorDialog, ProgressThenCompletion) {
  Start("<R/>");
  int polls = 0;
  m_Script->SetHook([&polls](const FakeHalCall& call) -> std::optional<FakeHalAnswer> {
    if (hal::control_code(call.code) != hal::MRVHAL_CC_GET_CALIBRATION_STATUS) return std::nullopt;
    if (++polls < 3) return FakeHalAnswer{platform::S_OK, "<R><Progress>" + std::to_string(polls * 40) + "</Progress></R>", 4u};
    return FakeHalAnswer{platform::S_OK, "<R><StatusText>Done</StatusText></R>", 5u};
  });
  MRVScannerCalibrator dialog(m_Wrapper.get(), nullptr, kFast);
  std::vector<int> seen;
  QObject::connect(dialog.ProgressBar(), &QProgressBar::valueChanged, [&seen](int value) { seen.push_back(value); });
  RunToClose(dialog);
  EXPECT_EQ(seen, (std::vector<int>{40, 80, 100}));
  EXPECT_EQ(dialog.StatusLabel()->text(), QStringLiteral("Done"));
  EXPECT_EQ(dialog.Button()->text(), QStringLiteral("Close"));
}

TEST_F(CalibratorDialog, Status6ShowsTheBoxOnlyWithAMessageText) {
  for (bool withBox : {false, true}) {
    SCOPED_TRACE(withBox);
    m_Wrapper.reset();
    m_Script->ClearCalls();
    Start("<R/>");
    const std::string reply = std::string("<R><StatusText>Failed</StatusText>") +
                              (withBox ? "<ErrMessageText>Remove the page</ErrMessageText>" : "") + "</R>";
    m_Script->Answer(hal::MRVHAL_CC_GET_CALIBRATION_STATUS, {platform::S_OK, reply, 6u});
    m_Wrapper->m_strErrMessageText.clear();
    MRVScannerCalibrator dialog(m_Wrapper.get(), nullptr, kFast);
    const auto boxes = settings_ui::testing::AnswerModals([&] { RunToClose(dialog); });
    ASSERT_EQ(boxes.size(), withBox ? 1u : 0u);
    if (withBox) {
      EXPECT_EQ(boxes[0].text, QStringLiteral("Remove the page"));
      EXPECT_EQ(boxes[0].title, QStringLiteral("Duneskipper 9X"));
      EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
      // Unlocked and disconnected before the box came up.
      const auto codes = m_Script->ControlCodes();
      EXPECT_EQ(codes.back(), hal::MRVHAL_CC_DISCONNECT);
    }
    EXPECT_EQ(dialog.StatusLabel()->text(), QStringLiteral("Failed"));
  }
}

// A run that fails on a French system: the status line and the error box
// read French, the texts matched as the driver sends them (its advice ends
// with a line feed, its error description is the adapter's).
TEST_F(CalibratorDialog, AFailureOnAFrenchSystemIsFrench) {
  Start("<R/>");
  // The plug-in's texts go through the application's translators: the
  // French ones a French system would load.
  settings_ui::PageManagerTranslations().Unload();
  settings_ui::PageManagerTranslations().LoadTranslations(QStringLiteral("fr_FR"));
  QTranslator tool;
  ASSERT_TRUE(LoadCalibratorTranslation(tool, QStringLiteral("fr")));
  QCoreApplication::installTranslator(&tool);
  lld::CalibrationReport report;
  report.code = kStatusCompleteWithError;
  report.error = lld::LLD_ERR_CONNECT;
  report.errorDescription = lld::GetOEMErrorText(lld::LLD_ERR_CONNECT);
  report.errorAdvice = true;
  m_Script->Answer(hal::MRVHAL_CC_GET_CALIBRATION_STATUS,
                   {platform::S_OK, lld::BuildCalibrationStatusXml(report), kStatusCompleteWithError});
  MRVScannerCalibrator dialog(m_Wrapper.get(), nullptr, kFast);
  const auto boxes = settings_ui::testing::AnswerModals([&] { RunToClose(dialog); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Une erreur s'est produite pendant l'étalonnage.")))
      << boxes[0].text.toStdString();
  EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("Débranchez le câble USB"))) << boxes[0].text.toStdString();
  const QString status = dialog.StatusLabel()->text();
  EXPECT_TRUE(status.contains(QStringLiteral("Impossible de se connecter au scanner."))) << status.toStdString();
  EXPECT_FALSE(status.contains(QStringLiteral("Cannot connect"))) << status.toStdString();
  QCoreApplication::removeTranslator(&tool);
  settings_ui::PageManagerTranslations().Unload();
}

TEST_F(CalibratorDialog, AFailedPollStopsPollingAndCloses) {
  Start("<R/>");
  m_Script->Answer(hal::MRVHAL_CC_GET_CALIBRATION_STATUS, {hal::kHalAdapterFailed, {}, {}});
  MRVScannerCalibrator dialog(m_Wrapper.get(), nullptr, kFast);
  RunToClose(dialog);
  EXPECT_FALSE(dialog.Polling());
  EXPECT_TRUE(dialog.StatusLabel()->text().startsWith(QStringLiteral("An error occurred during the calibration.")));
  const auto codes = m_Script->ControlCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), hal::MRVHAL_CC_GET_CALIBRATION_STATUS), 1);
}

// Holds the scanner's answers to the status polls until released; released
// at the latest when it goes, before the window that waits for its poll.
class HeldPolls {
 public:
  explicit HeldPolls(settings_ui::testing::FakeHalScript& script, platform::HRESULT answer) {
    auto released = m_Release.get_future().share();
    script.SetHook([this, released, answer](const FakeHalCall& call) -> std::optional<FakeHalAnswer> {
      if (hal::control_code(call.code) != hal::MRVHAL_CC_GET_CALIBRATION_STATUS) return std::nullopt;
      if (m_Entered.exchange(true) == false) m_Arrived.set_value();
      released.wait();
      return FakeHalAnswer{answer, {}, {}};
    });
  }
  ~HeldPolls() { Release(); }
  void Release() {
    if (!m_bReleased) m_Release.set_value();
    m_bReleased = true;
  }
  std::future<void> Arrived() { return m_Arrived.get_future(); }

 private:
  std::promise<void> m_Release;
  std::promise<void> m_Arrived;
  std::atomic<bool> m_Entered{false};
  bool m_bReleased = false;
};

// The HAL takes a poll and answers nothing, for as long as the test runs
// (as a stopped one does for its call's bound): the window keeps working,
// Cancel closes it within the second while the poll is still out, and it
// says the scanner is not answering. The poll held may be one already out
// when Cancel is clicked, or the one that carries the cancel.
TEST_F(CalibratorDialog, CancelClosesTheWindowWhileTheScannerDoesNotAnswer) {
  for (const bool pollOut : {true, false}) {
    SCOPED_TRACE(pollOut ? "a poll already out" : "the cancel's own poll");
    m_Wrapper.reset();
    Start("<R><StatusText>Starting</StatusText></R>");
    MRVScannerCalibrator dialog(m_Wrapper.get());  // the tool's own timings
    HeldPolls held(*m_Script, platform::RPC_E_TIMEOUT);
    std::future<void> arrived = held.Arrived();
    QElapsedTimer clicked;
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    const auto click = [&] {
      clicked.start();
      dialog.Button()->click();
    };
    std::thread watcher;
    if (pollOut) {
      // Cancel from the window's own loop once the HAL holds a poll.
      watcher = std::thread([&] {
        arrived.wait();
        QMetaObject::invokeMethod(&dialog, click, Qt::QueuedConnection);
      });
    } else {
      QTimer::singleShot(0, &dialog, click);  // before the first poll
    }
    // Only to fail rather than hang: the poll is never answered.
    bool guardFired = false;
    QTimer::singleShot(60000, &loop, [&] {
      guardFired = true;
      loop.quit();
    });
    dialog.show();
    loop.exec();
    if (watcher.joinable()) watcher.join();
    ASSERT_FALSE(guardFired) << "Cancel waited for the scanner";
    ASSERT_TRUE(clicked.isValid());
    EXPECT_LT(clicked.elapsed(), kCancelClosesWithinMs);
    EXPECT_TRUE(dialog.WaitingForTheScanner()) << "closed only after the scanner answered";
    EXPECT_EQ(dialog.StatusLabel()->text(), NotAnsweringText());
    EXPECT_FALSE(dialog.Polling());
    EXPECT_FALSE(m_Wrapper->m_bRunning);
    EXPECT_TRUE(m_Wrapper->m_bHalNotAnswering);
    held.Release();
  }
}

// A scanner that answers and takes the cancel a poll later: the request goes
// out with the click and the run's end is looked for often, so the window
// closes within the second. The tool's polls come far apart here; only
// Cancel's own ones reach the scanner in time.
TEST_F(CalibratorDialog, CancelClosesTheWindowWithinASecondWhenTheRunTakesIt) {
  Start("<R><StatusText>Starting</StatusText></R>");
  std::atomic<int> cancelPolls{0};
  m_Script->SetHook([&](const FakeHalCall& call) -> std::optional<FakeHalAnswer> {
    if (hal::control_code(call.code) != hal::MRVHAL_CC_GET_CALIBRATION_STATUS) return std::nullopt;
    if (call.bufIn != 1u || ++cancelPolls < 2) {
      return FakeHalAnswer{platform::S_OK, "<R><StatusText>Waiting</StatusText></R>", 3u};
    }
    return FakeHalAnswer{platform::S_OK, "<R><StatusText>Canceled</StatusText></R>", kStatusCanceled};
  });
  DialogTimings timings;
  timings.pollMs = 60000;
  MRVScannerCalibrator dialog(m_Wrapper.get(), nullptr, timings);
  QElapsedTimer clicked;
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(0, &dialog, [&] {
    clicked.start();
    dialog.Button()->click();
  });
  bool guardFired = false;
  QTimer::singleShot(30000, &loop, [&] {
    guardFired = true;
    loop.quit();
  });
  dialog.show();
  loop.exec();
  ASSERT_FALSE(guardFired) << "the cancel waited for the next of the tool's polls";
  EXPECT_LT(clicked.elapsed(), kCancelClosesWithinMs);
  EXPECT_EQ(dialog.StatusLabel()->text(), QStringLiteral("Canceled"));
  EXPECT_FALSE(m_Wrapper->m_bHalNotAnswering);
  EXPECT_GE(cancelPolls.load(), 2);
}

// A poll the HAL's bound ended: the window says so and closes by itself.
TEST_F(CalibratorDialog, APollThatOutlivedTheHalsBoundSaysTheScannerIsNotAnswering) {
  Start("<R/>");
  m_Script->Answer(hal::MRVHAL_CC_GET_CALIBRATION_STATUS, {platform::RPC_E_TIMEOUT, {}, {}});
  MRVScannerCalibrator dialog(m_Wrapper.get(), nullptr, kFast);
  RunToClose(dialog);
  EXPECT_FALSE(dialog.Polling());
  EXPECT_EQ(dialog.StatusLabel()->text(), NotAnsweringText());
  EXPECT_EQ(dialog.StatusLabel()->text(), QStringLiteral("The scanner is not answering."));
}

}  // namespace
}  // namespace calibrator
