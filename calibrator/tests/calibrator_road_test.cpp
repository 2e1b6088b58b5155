// The calibration tool along the whole road: the real HAL as a service, the
// in-process HAL module, the settings plug-in and the adapter in front of
// the emulated scanner. A calibration runs to its end and reaches the
// scanner; a scanner held by another client, a cleaning the adapter cannot
// do and a HAL stopped or killed mid-run each end the tool with a clear
// result; the device page shows the scanner, sets its power-off time and
// starts the tool from its Calibrate button.
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <thread>

#include "calibrator/calibrator_dialog.h"
#include "calibrator/hal_wrapper.h"
#include "calibrator/start_failure.h"
#include "calibrator/tests/road_machine.h"
#include "calibrator/tests/tool_bitness.h"
#include "calibrator/tests/tool_process.h"
#include "emulator/core/bus.h"
#include "hal/buttons/button_events.h"
#include "hal/settings_file/device_settings_file.h"
#include "platform/process/process.h"
#include "platform/sync/kernel_objects.h"
#include "platform/text/utf.h"
#include "settings_ui/module/module_base.h"
#include "settings_ui/testing/sheet_host.h"
#include "tools/main_job/tests/meddling_user.h"
#include "tools/main_job/tests/own_shared_memory.h"

namespace calibrator {
namespace {

using testing::RoadMachine;

// The scanner's part of a calibration: the sheet fed by SEND 0x60 and the
// result read by READ 0x6D.
bool TraceHoldsCalibration(const std::string& trace) {
  return trace.find("SEND(10) type=0x60") != std::string::npos && trace.find("READ(10) type=0x6D") != std::string::npos;
}

class CalibratorRoad : public RoadMachine {
 protected:
  // Waits (bounded) until the scanner has seen `count` commands of this name.
  bool WaitForTrace(const std::string& name, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string trace = Device("trace 1");
      int seen = 0;
      for (std::size_t at = trace.find(name); at != std::string::npos; at = trace.find(name, at + 1)) ++seen;
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(CalibratorRoad, ToolCalibratesTheScannerAndExitsZero) {
  Device("trace 1 clear");
  QString errors;
  EXPECT_EQ(RunTool({QString::fromStdString(m_SymbolicName)}, &errors), 0) << errors.toStdString();
  EXPECT_TRUE(TraceHoldsCalibration(Device("trace 1"))) << Device("trace 1");
}

TEST_F(CalibratorRoad, WindowFollowsTheRunToItsEnd) {
  const testing::ToolBitness x86;
  CHALWrapper wrapper(false);
  ASSERT_EQ(wrapper.Initialize(m_SymbolicName), platform::S_OK) << wrapper.m_strErrorText.toStdString();
  EXPECT_EQ(wrapper.m_strFriendlyName, "Kestrelon Duneskipper 9X");
  EXPECT_NE(wrapper.m_pModuleBase, nullptr);
  ASSERT_EQ(wrapper.StartOperation(), platform::S_OK) << wrapper.m_strErrorText.toStdString();
  DialogTimings timings;
  timings.pollMs = 20;
  timings.closeAfterEndMs = 1;
  MRVScannerCalibrator dialog(&wrapper, nullptr, timings);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Kestrelon Duneskipper 9X Scanner Calibration"));
  EXPECT_FALSE(dialog.MaintenanceLabel()->text().isEmpty());
  std::vector<int> progress;
  QObject::connect(dialog.ProgressBar(), &QProgressBar::valueChanged, [&](int value) { progress.push_back(value); });
  dialog.show();
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_FALSE(dialog.StatusLabel()->text().isEmpty());
  EXPECT_EQ(dialog.Button()->text(), QStringLiteral("Close"));
  wrapper.UnInitialize();
  EXPECT_TRUE(TraceHoldsCalibration(Device("trace 1")));
}

// The tool holds the scanner by its lock, without resting the HAL's button
// poll: the poll goes on past the tool's run, and a press the moment the
// tool has exited reaches the button application's event.
TEST_F(CalibratorRoad, APressTheMomentTheToolEndedReachesTheButtonApplication) {
  // Only the press signals: paper the calibration leaves in the tray does not.
  hal::CDeviceSettingsFile settings("Kestrelon Duneskipper 9X", hal::CDeviceSettingsFile::Access::kReadWrite, root());
  ASSERT_TRUE(settings.WriteInt(hal::kPaperInKey, 0));
  platform::Event paper_in = platform::Event::create(platform::EventReset::kManual, false,
                                                     hal::PaperInButtonEventName("Kestrelon Duneskipper 9X"))
                                 .object;
  ASSERT_TRUE(paper_in);
  QString errors;
  ASSERT_EQ(RunTool({QString::fromStdString(m_SymbolicName)}, &errors), 0) << errors.toStdString();
  ASSERT_GT(HalProcessId(), 0);
  EXPECT_FALSE(paper_in.is_signalled());
  Device("button 1 0");
  EXPECT_EQ(platform::wait_for_single_object(paper_in, 60000), platform::kWaitObject0)
      << "the press after the tool's run was not heard";
}

// Another client holds the scanner: the tool gives up connected-but-unlocked
// (254) and lets go of the HAL, so the scanner is free once the holder is done.
TEST_F(CalibratorRoad, BusyScannerEndsTheToolAndLeavesTheHalFree) {
  platform::ComPtr<hal::IMRVHAL> holder = HoldScanner();
  ASSERT_TRUE(holder);
  EXPECT_EQ(RunTool({QString::fromStdString(m_SymbolicName)}), 254);
  EXPECT_NE(testing::ToolLog(root()).find("lldWrap.Initialize FAILED hr=000000AA."), std::string::npos)
      << testing::ToolLog(root());
  std::int32_t status = 0;
  EXPECT_EQ(holder->UnlockScanner(&status), platform::S_OK);
  holder = nullptr;
  const testing::ToolBitness x86;
  CHALWrapper next(false);
  EXPECT_EQ(next.Initialize(m_SymbolicName), platform::S_OK) << next.m_strErrorText.toStdString();
}

// Another user filled /dev/shm (its space, or its files) before the tool
// started the scanner's HAL: the tool says so, never that the scanner is
// busy, and ends with a status of its own (253, not busy's 254). Room
// again, the next run calibrates through that same HAL. Each fill meets a
// /dev/shm of its own, where no object of an earlier run stands.
class CalibratorRoadOwnSharedMemory : public mainjob::testing::InOwnSharedMemory<CalibratorRoad>,
                                      public ::testing::WithParamInterface<mainjob::testing::Fill> {};

TEST_P(CalibratorRoadOwnSharedMemory, AFullSharedMemoryIsSaidNeverBusy) {
  KillHal();  // the tool starts it, as after the machine's start
  platform::testing::ChildProcess filler(
      [how = GetParam()] { return mainjob::testing::FillSharedMemory(mainjob::testing::meddling::Nobody(), how); });
  ASSERT_EQ(filler.wait(), 0);
  QString errors;
  EXPECT_EQ(RunTool({QString::fromStdString(m_SymbolicName)}, &errors), 253) << errors.toStdString();
  EXPECT_TRUE(errors.contains(QStringLiteral("no room in /dev/shm"))) << errors.toStdString();
  EXPECT_FALSE(errors.contains(StartFailureText(StartFailure::ScannerBusy))) << errors.toStdString();
  const int hal = HalProcessId();
  ASSERT_NE(hal, 0) << "the tool started no HAL";
  mainjob::testing::EmptySharedMemory();
  Device("trace 1 clear");
  EXPECT_EQ(RunTool({QString::fromStdString(m_SymbolicName)}, &errors), 0) << errors.toStdString();
  EXPECT_TRUE(TraceHoldsCalibration(Device("trace 1"))) << Device("trace 1");
  EXPECT_EQ(HalProcessId(), hal) << "the HAL was started again";
}

INSTANTIATE_TEST_SUITE_P(EachFill, CalibratorRoadOwnSharedMemory,
                         ::testing::Values(mainjob::testing::Fill::kSpace, mainjob::testing::Fill::kFiles),
                         [](const ::testing::TestParamInfo<mainjob::testing::Fill>& info) {
                           return std::string(info.param == mainjob::testing::Fill::kSpace ? "space" : "files");
                         });

// The adapter has no cleaning: the run cannot start (255), no window shows,
// and the box says cleaning is not offered.
TEST_F(CalibratorRoad, CleaningAgainstTheAdapterDoesNotStartAndSaysItIsNotOffered) {
  QString errors;
  EXPECT_EQ(RunTool({QString::fromStdString(m_SymbolicName), QStringLiteral("Clean")}, &errors), 255);
  EXPECT_NE(testing::ToolLog(root()).find("CHALWrapper: SendHALControl failed. Error = 0x0000000C"), std::string::npos)
      << testing::ToolLog(root());
  EXPECT_TRUE(errors.contains(StartFailureText(StartFailure::CleaningNotOffered))) << errors.toStdString();
  EXPECT_FALSE(errors.contains(StartFailureText(StartFailure::RunNotStarted))) << errors.toStdString();
  const testing::ToolBitness x86;
  CHALWrapper wrapper(true);
  ASSERT_EQ(wrapper.Initialize(m_SymbolicName), platform::S_OK);
  EXPECT_NE(wrapper.StartOperation(), platform::S_OK);
  EXPECT_FALSE(wrapper.m_bRunning);
  EXPECT_EQ(wrapper.m_eStartFailure, StartFailure::CleaningNotOffered);
}

// The tool's failures on a French system: each box names its own cause (not
// found, busy, not answering, no cleaning) in French, with French details;
// nothing of it is English. A scanner another program holds is said busy
// within 2 s, and a HAL that does not answer within its bound.
TEST_F(CalibratorRoad, EachFailureNamesItsCauseInTheSystemsLanguage) {
  constexpr qint64 kBusyWithinMs = 2000;
  constexpr int kBoundMs = 2000;
  QProcessEnvironment french;
  for (const char* name : {"LANG", "LC_ALL"}) french.insert(QLatin1String(name), QStringLiteral("fr_FR.UTF-8"));
  french.insert(QStringLiteral("LANGUAGE"), QString());
  french.insert(QStringLiteral("DUNE9X_HAL_CALL_TIMEOUT_MS"), QString::number(kBoundMs));
  const QString scanner = QString::fromStdString(m_SymbolicName);
  enum class Before { Nothing, Hold, Stop };
  struct Case {
    const char* name;
    QStringList arguments;
    Before before;
    int exitCode;
    const char* said;  // the cause, in French
  } cases[] = {
      {"not found", {QStringLiteral("usb#no-such-scanner")}, Before::Nothing, 254, "Le scanner est introuvable."},
      {"no cleaning", {scanner, QStringLiteral("Clean")}, Before::Nothing, 255, "Ce scanner ne propose pas de nettoyage."},
      {"busy", {scanner}, Before::Hold, 254, "Le scanner est utilisé par une autre application."},
      {"not answering", {scanner}, Before::Stop, 254, "Le scanner ne répond pas."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ComPtr<hal::IMRVHAL> holder;
    if (c.before == Before::Hold) {
      holder = HoldScanner();
      ASSERT_TRUE(holder);
    }
    const int hal = HalProcessId();
    if (c.before == Before::Stop) {
      ASSERT_TRUE(StopHal(hal));
    }
    QString errors;
    QElapsedTimer run;
    run.start();
    EXPECT_EQ(testing::RunCalibratorProgram(QString::fromStdString(m_ToolPath), c.arguments, &errors, french),
              c.exitCode);
    const qint64 took = run.elapsed();
    EXPECT_TRUE(errors.contains(QString::fromUtf8(c.said))) << errors.toStdString();
    for (const char* english : {"scanner could not", "Scanner could not", "not answering", "in use", "failed",
                                "did not start", "Please", "Check"}) {
      EXPECT_FALSE(errors.contains(QLatin1String(english))) << errors.toStdString();
    }
    if (c.before == Before::Hold) {
      EXPECT_LT(took, kBusyWithinMs) << "said busy only after " << took << " ms";
      std::int32_t status = 0;
      EXPECT_EQ(holder->UnlockScanner(&status), platform::S_OK);
      holder = nullptr;
    }
    if (c.before == Before::Stop) {
      // Within the bound of the connection's call and of the tool's start.
      EXPECT_LT(took, 3 * kBoundMs + 5000) << took;
      KillHal();
    }
  }
}

// The HAL stops answering (SIGSTOP) or dies while the tool polls a run that
// waits for its target: the poll fails by its deadline, the window closes and
// the tool ends.
TEST_F(CalibratorRoad, HalStoppedOrKilledMidRunEndsTheTool) {
  for (const int signal : {SIGSTOP, SIGKILL}) {
    SCOPED_TRACE(signal);
    Device("tray 1 clear");  // the run waits for its calibration target
    Device("trace 1 clear");
    QProcess tool;
    QProcessEnvironment environment = testing::ToolEnvironment(root().directory().string());
    environment.insert(QStringLiteral("DUNE9X_HAL_CALL_TIMEOUT_MS"), QStringLiteral("2000"));
    tool.setProcessEnvironment(environment);
    tool.start(QString::fromStdString(m_ToolPath), {QString::fromStdString(m_SymbolicName)});
    ASSERT_TRUE(tool.waitForStarted(30000));
    // The run waits for its target once the scanner is asked for paper again and again.
    ASSERT_TRUE(WaitForTrace("MEDIA CHECK", 3)) << Device("trace 1");
    const int hal = HalProcessId();
    ASSERT_GT(hal, 0);
    if (signal == SIGSTOP) {
      ASSERT_TRUE(StopHal(hal));
    } else {
      ASSERT_EQ(::kill(hal, signal), 0);
    }
    EXPECT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    // A stop that meets a poll closes the window (0); one that meets the
    // start's answer still in flight ends the tool without one (255).
    EXPECT_TRUE(tool.exitCode() == 0 || tool.exitCode() == 255) << tool.exitCode();
    const std::string failure = tool.exitCode() == 0 ? "GetOperationStatus FAILED." : "SendHALControl failed.";
    EXPECT_NE(testing::ToolLog(root()).find(failure), std::string::npos) << testing::ToolLog(root());
    // A window closed on a HAL that does not answer leaves no call to wait for.
    if (signal == SIGSTOP && tool.exitCode() == 0) {
      EXPECT_NE(testing::ToolLog(root()).find("the tool ends without waiting for it"), std::string::npos)
          << testing::ToolLog(root());
    }
    KillHal();
  }
}

// The HAL stops (SIGSTOP) while the tool's window follows a run, and the
// window is closed (by the system's close request, which the window takes as
// its Cancel): the process is gone within two seconds, where waiting for the
// poll still out would hold it for the HAL's bound (set long here). Once the
// HAL runs again (SIGCONT) it has let go of the tool, and the next run works.
TEST_F(CalibratorRoad, AWindowClosedOnAStoppedHalEndsTheToolAtOnce) {
  constexpr int kBoundMs = 20000;
  constexpr int kProcessGoneWithinMs = 2000;
  Device("tray 1 clear");  // the run waits for its calibration target
  Device("trace 1 clear");
  QProcess tool;
  QProcessEnvironment environment = testing::ToolEnvironment(root().directory().string());
  environment.insert(QStringLiteral("DUNE9X_HAL_CALL_TIMEOUT_MS"), QString::number(kBoundMs));
  tool.setProcessEnvironment(environment);
  tool.start(QString::fromStdString(m_ToolPath), {QString::fromStdString(m_SymbolicName)});
  ASSERT_TRUE(tool.waitForStarted(30000));
  ASSERT_TRUE(WaitForTrace("MEDIA CHECK", 3)) << Device("trace 1");
  const int hal = HalProcessId();
  ASSERT_GT(hal, 0);
  ASSERT_TRUE(StopHal(hal));
  QElapsedTimer closing;
  closing.start();
  tool.terminate();
  // The guard only fails the test rather than hang it.
  EXPECT_TRUE(tool.waitForFinished(3 * kBoundMs));
  EXPECT_LT(closing.elapsed(), kProcessGoneWithinMs);
  EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(tool.exitCode(), 0);
  EXPECT_NE(testing::ToolLog(root()).find("the tool ends without waiting for it"), std::string::npos)
      << testing::ToolLog(root());

  ASSERT_EQ(::kill(hal, SIGCONT), 0);
  Device("paper 1 1");  // the target, this time
  Device("trace 1 clear");
  QString errors;
  EXPECT_EQ(RunTool({QString::fromStdString(m_SymbolicName)}, &errors), 0) << errors.toStdString();
  EXPECT_TRUE(TraceHoldsCalibration(Device("trace 1"))) << Device("trace 1");
}

// Cancel while the run waits for its target, the scanner answering: the run
// takes the cancel and ends, and the window closes within the second; the
// scanner is free for the next tool.
TEST_F(CalibratorRoad, CancelEndsTheRunAndClosesTheWindowWithinASecond) {
  const testing::ToolBitness x86;
  Device("tray 1 clear");  // the run waits for its calibration target
  Device("trace 1 clear");
  CHALWrapper wrapper(false);
  ASSERT_EQ(wrapper.Initialize(m_SymbolicName), platform::S_OK) << wrapper.m_strErrorText.toStdString();
  ASSERT_EQ(wrapper.StartOperation(), platform::S_OK) << wrapper.m_strErrorText.toStdString();
  ASSERT_TRUE(WaitForTrace("MEDIA CHECK", 3)) << Device("trace 1");
  {
    MRVScannerCalibrator dialog(&wrapper);  // the tool's own timings
    QElapsedTimer clicked;
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, &dialog, [&] {
      clicked.start();
      dialog.Button()->click();
    });
    dialog.show();
    loop.exec();
    EXPECT_LT(clicked.elapsed(), kCancelClosesWithinMs);
    EXPECT_FALSE(wrapper.m_bHalNotAnswering);
    EXPECT_EQ(dialog.ProgressBar()->value(), 100);
    EXPECT_EQ(dialog.StatusLabel()->text(), QStringLiteral("Calibration Canceled"));
  }
  wrapper.UnInitialize();
  CHALWrapper next(false);
  EXPECT_EQ(next.Initialize(m_SymbolicName), platform::S_OK) << next.m_strErrorText.toStdString();
}

// The HAL stops (SIGSTOP) while the window follows a run: the window keeps
// working, Cancel closes it within a second with the scanner not answering,
// and once the HAL runs again its next call works, the run takes the cancel
// and the scanner is free for the next tool.
TEST_F(CalibratorRoad, AStoppedHalLeavesTheWindowToCancelAndTheNextCallWorks) {
  const testing::ToolBitness x86;
  Device("tray 1 clear");  // the run waits for its calibration target
  Device("trace 1 clear");
  CHALWrapper wrapper(false);
  ASSERT_EQ(wrapper.Initialize(m_SymbolicName), platform::S_OK) << wrapper.m_strErrorText.toStdString();
  ASSERT_EQ(wrapper.StartOperation(), platform::S_OK) << wrapper.m_strErrorText.toStdString();
  ASSERT_TRUE(WaitForTrace("MEDIA CHECK", 3)) << Device("trace 1");
  const int hal = HalProcessId();
  ASSERT_GT(hal, 0);
  // A bound many times the second Cancel may take: a window that waited for
  // the poll out would show it.
  ASSERT_EQ(::setenv("DUNE9X_HAL_CALL_TIMEOUT_MS", "20000", 1), 0);
  {
    MRVScannerCalibrator dialog(&wrapper);  // the tool's own timings
    QElapsedTimer clicked;
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, &dialog, [&] {
      ASSERT_TRUE(StopHal(hal));
      clicked.start();
      dialog.Button()->click();
    });
    dialog.show();
    loop.exec();
    ASSERT_TRUE(clicked.isValid());
    EXPECT_LT(clicked.elapsed(), kCancelClosesWithinMs);
    EXPECT_TRUE(wrapper.m_bHalNotAnswering);
    EXPECT_EQ(dialog.StatusLabel()->text(), NotAnsweringText());
    EXPECT_TRUE(dialog.WaitingForTheScanner());
    ::kill(hal, SIGCONT);
  }  // the poll still out is answered now
  ::unsetenv("DUNE9X_HAL_CALL_TIMEOUT_MS");
  // The run takes the cancel the window sent with its click: a later poll
  // sees it cancelled, or finds no run left (0 or 1) when the window's own
  // poll, answered after the window went, was the one that saw its end.
  const auto running = [](std::uint32_t code) { return code >= 2 && code <= kStatusInProgress; };
  std::uint32_t status = kStatusInProgress;
  for (int poll = 0; poll < 500 && running(status); ++poll) {
    ASSERT_EQ(wrapper.GetOperationStatus(true, &status), platform::S_OK) << wrapper.m_strErrorText.toStdString();
    if (running(status)) QTest::qWait(20);
  }
  EXPECT_TRUE(status == kStatusCanceled || status <= 1) << status;
  EXPECT_FALSE(TraceHoldsCalibration(Device("trace 1")));
  wrapper.UnInitialize();
  CHALWrapper next(false);
  EXPECT_EQ(next.Initialize(m_SymbolicName), platform::S_OK) << next.m_strErrorText.toStdString();
}

// The HAL stops (SIGSTOP) under the property sheet. An open page's Set
// waits for it with the sheet live and says the scanner is not answering;
// a sheet opening meanwhile takes its Cancel at once and says so too; once
// the HAL runs again the next page connects and shows the scanner.
TEST_F(CalibratorRoad, AStoppedHalLeavesTheSheetLiveAndTheNextPageWorks) {
  const std::u16string inproc = platform::utf8_to_utf16(m_InprocClsid).value();
  const std::u16string halClass = platform::utf8_to_utf16(m_HalClsid).value();
  const QString notAnswering = QStringLiteral("The scanner is not answering.");
  settings_ui::testing::SheetHost host(QStringLiteral(PLUGIN_FILE));
  QString error;
  ASSERT_TRUE(host.Load(&error)) << error.toStdString();
  // A sheet's Cancel closes it.
  QObject::connect(host.Button(2), &QPushButton::clicked, &host, &QDialog::reject);
  host.show();
  ASSERT_TRUE(host.AddPage(settings_ui::kDevicePage, inproc, halClass));
  auto* set = host.PageWindow(settings_ui::kDevicePage)->findChild<QPushButton*>(QStringLiteral("m_btnScnrCfgOffTimeoutSet"));
  ASSERT_NE(set, nullptr);
  const int hal = HalProcessId();
  ASSERT_GT(hal, 0);
  ASSERT_EQ(::setenv("DUNE9X_HAL_CALL_TIMEOUT_MS", "3000", 1), 0);
  ASSERT_TRUE(StopHal(hal));

  bool liveWhileSetWaits = false;
  const std::vector<settings_ui::testing::ModalSeen> boxes = settings_ui::testing::AnswerModals([&] {
    // Fires only if the sheet's events go on while Set waits for the HAL.
    QTimer::singleShot(0, &host, [&] { liveWhileSetWaits = !set->isEnabled() && !QApplication::activeModalWidget(); });
    set->click();
  });
  EXPECT_TRUE(liveWhileSetWaits);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, notAnswering);
  host.DestroyPage(settings_ui::kDevicePage);

  // The sheet opens again while the HAL is stopped: Cancel during the wait.
  bool cancelledWhileOpening = false;
  bool adding = true;
  QTimer::singleShot(0, &host, [&] {
    host.Button(2)->click();
    cancelledWhileOpening = adding && !host.isVisible();
  });
  EXPECT_FALSE(host.AddPage(settings_ui::kDevicePage, inproc, halClass));
  adding = false;
  EXPECT_TRUE(cancelledWhileOpening);
  QMessageBox* said = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("NotAnsweringBox")) said = qobject_cast<QMessageBox*>(widget);
  }
  ASSERT_NE(said, nullptr);
  EXPECT_TRUE(said->isVisible());
  EXPECT_EQ(said->text(), notAnswering);
  said->close();

  ASSERT_EQ(::kill(hal, SIGCONT), 0);
  ::unsetenv("DUNE9X_HAL_CALL_TIMEOUT_MS");
  host.show();
  ASSERT_TRUE(host.AddPage(settings_ui::kDevicePage, inproc, halClass));
  auto* serial = host.PageWindow(settings_ui::kDevicePage)->findChild<QLabel*>(QStringLiteral("m_panelCfgAboutSerNumVal"));
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->text(), QString::fromLatin1(emulator::kDefaultSerial));
}

// The HAL stops (SIGSTOP) before the sheet opens: its three pages say the
// scanner is not answering within one call bound in all (the first waits for
// it, the others are told after a brief wait for the HAL), in one box; once
// the HAL runs again (SIGCONT), the next page connects and shows the scanner.
TEST_F(CalibratorRoad, AStoppedHalCostsTheSheetOneBoundAndTheNextPageAfterItWorks) {
  const std::u16string inproc = platform::utf8_to_utf16(m_InprocClsid).value();
  const std::u16string halClass = platform::utf8_to_utf16(m_HalClsid).value();
  settings_ui::testing::SheetHost host(QString::fromStdString(m_PluginPath));
  ASSERT_TRUE(host.Load());
  host.show();
  // The HAL runs: started by a first page that goes again.
  ASSERT_TRUE(host.AddPage(settings_ui::kAppsPage, inproc, halClass));
  host.DestroyPage(settings_ui::kAppsPage);
  const int hal = HalProcessId();
  ASSERT_GT(hal, 0);
  // Long enough that a second bound stands out from the pages' brief waits.
  constexpr int kBoundMs = 8000;
  ASSERT_EQ(::setenv("DUNE9X_HAL_CALL_TIMEOUT_MS", std::to_string(kBoundMs).c_str(), 1), 0);
  ASSERT_TRUE(StopHal(hal));
  QElapsedTimer opening;
  opening.start();
  for (int pageId : {settings_ui::kDevicePage, settings_ui::kDriverPage, settings_ui::kAppsPage}) {
    EXPECT_FALSE(host.AddPage(pageId, inproc, halClass)) << pageId;
  }
  // One bound, and the brief waits of the two pages after the first; each
  // page waiting a bound of its own would take three.
  EXPECT_LT(opening.elapsed(), kBoundMs + kBoundMs / 2);
  std::vector<QMessageBox*> said;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible() && box->text() == QStringLiteral("The scanner is not answering.")) {
      said.push_back(box);
    }
  }
  ASSERT_EQ(said.size(), 1u);
  said[0]->close();

  ASSERT_EQ(::kill(hal, SIGCONT), 0);
  ::unsetenv("DUNE9X_HAL_CALL_TIMEOUT_MS");
  ASSERT_TRUE(host.AddPage(settings_ui::kDevicePage, inproc, halClass));
  auto* serial = host.PageWindow(settings_ui::kDevicePage)->findChild<QLabel*>(QStringLiteral("m_panelCfgAboutSerNumVal"));
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->text(), QString::fromLatin1(emulator::kDefaultSerial));
}

// An open page whose call found the HAL stopped: once the HAL runs again
// (SIGCONT), the page's next call works without the sheet being reopened.
TEST_F(CalibratorRoad, AnOpenPageWorksAgainOnceTheHalRunsAgain) {
  const std::u16string inproc = platform::utf8_to_utf16(m_InprocClsid).value();
  const std::u16string halClass = platform::utf8_to_utf16(m_HalClsid).value();
  settings_ui::testing::SheetHost host(QString::fromStdString(m_PluginPath));
  ASSERT_TRUE(host.Load());
  host.show();
  ASSERT_TRUE(host.AddPage(settings_ui::kDevicePage, inproc, halClass));
  QWidget* page = host.PageWindow(settings_ui::kDevicePage);
  auto* minutes = page->findChild<QSpinBox*>(QStringLiteral("m_spnScnrCfgPwrOff"));
  auto* set = page->findChild<QPushButton*>(QStringLiteral("m_btnScnrCfgOffTimeoutSet"));
  ASSERT_TRUE(minutes && set);
  const int hal = HalProcessId();
  ASSERT_GT(hal, 0);
  ASSERT_EQ(::setenv("DUNE9X_HAL_CALL_TIMEOUT_MS", "3000", 1), 0);
  ASSERT_TRUE(StopHal(hal));
  minutes->setValue(45);
  std::vector<settings_ui::testing::ModalSeen> boxes =
      settings_ui::testing::AnswerModals([&] { QTest::mouseClick(set, Qt::LeftButton); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("The scanner is not answering."));

  ASSERT_EQ(::kill(hal, SIGCONT), 0);
  ::unsetenv("DUNE9X_HAL_CALL_TIMEOUT_MS");
  boxes = settings_ui::testing::AnswerModals([&] { QTest::mouseClick(set, Qt::LeftButton); });
  EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
  EXPECT_EQ(DeviceState("power_off"), "45");
}

// The sheet host with the device page: the scanner's identity, its power-off
// time set into the scanner, and a calibration from the Calibrate button.
TEST_F(CalibratorRoad, DevicePageInTheSheetHost) {
  // The plug-in as installed, which finds the tool where it was installed.
  settings_ui::testing::SheetHost host(QString::fromStdString(m_PluginPath));
  QString error;
  ASSERT_TRUE(host.Load(&error)) << error.toStdString();
  host.show();
  ASSERT_TRUE(host.AddPage(settings_ui::kDevicePage, platform::utf8_to_utf16(m_InprocClsid).value(),
                           platform::utf8_to_utf16(m_HalClsid).value()));
  QWidget* page = host.PageWindow(settings_ui::kDevicePage);
  ASSERT_NE(page, nullptr);
  auto* serial = page->findChild<QLabel*>(QStringLiteral("m_panelCfgAboutSerNumVal"));
  auto* firmware = page->findChild<QLabel*>(QStringLiteral("m_panelCfgAboutFwVersionVal"));
  ASSERT_TRUE(serial && firmware);
  EXPECT_EQ(serial->text(), QString::fromLatin1(emulator::kDefaultSerial));
  EXPECT_FALSE(firmware->text().isEmpty());
  EXPECT_NE(firmware->text(), QStringLiteral("XXXX"));

  auto* minutes = page->findChild<QSpinBox*>(QStringLiteral("m_spnScnrCfgPwrOff"));
  auto* set = page->findChild<QPushButton*>(QStringLiteral("m_btnScnrCfgOffTimeoutSet"));
  ASSERT_TRUE(minutes && set);
  ASSERT_TRUE(minutes->isVisible());
  minutes->setValue(45);
  const std::vector<settings_ui::testing::ModalSeen> boxes =
      settings_ui::testing::AnswerModals([&] { QTest::mouseClick(set, Qt::LeftButton); });
  EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
  EXPECT_EQ(DeviceState("power_off"), "45");

  Device("trace 1 clear");
  auto* calibrate = page->findChild<QPushButton*>(QStringLiteral("m_pushButtonCalibrate"));
  ASSERT_NE(calibrate, nullptr);
  QTest::mouseClick(calibrate, Qt::LeftButton);  // returns when the tool has ended
  EXPECT_TRUE(TraceHoldsCalibration(Device("trace 1"))) << Device("trace 1");
}

}  // namespace
}  // namespace calibrator
