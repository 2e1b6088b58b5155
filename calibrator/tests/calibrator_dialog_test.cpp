// The progress window over a run the fake HAL scripts poll by poll.
#include <gtest/gtest.h>

#include <QEventLoop>


#include "calibrator/calibrator_dialog.h"
#include "calibrator/tests/wrapper_fixture.h"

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

}  // namespace
}  // namespace calibrator
