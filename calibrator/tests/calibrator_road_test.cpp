// The calibration tool along the whole road: the real HAL as a service, the
// in-process HAL module, the settings plug-in and the adapter in front of
// the emulated scanner. A calibration runs to its end and reaches the
// scanner; a scanner held by another client, a cleaning the adapter cannot
// do and a HAL stopped or killed mid-run each end the tool with a clear
// result; a tool or a page's host killed mid-call leaves the scanner free
// for the next tool, page and front end; the device page shows the
// scanner, sets its power-off time and starts the tool from its Calibrate
// button.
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
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calibrator/calibrator_dialog.h"
#include "calibrator/hal_wrapper.h"
#include "calibrator/start_failure.h"
#include "calibrator/tests/road_machine.h"
#include "calibrator/tests/tool_bitness.h"
#include "calibrator/tests/tool_process.h"
#include "emulator/core/bus.h"
#include "hal/buttons/button_events.h"
#include "hal/remote/imrvhal_marshal.h"
#include "hal/server/hal_service.h"
#include "hal/settings_file/device_settings_file.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/kernel_objects.h"
#include "platform/text/utf.h"
#include "settings_ui/module/module_base.h"
#include "settings_ui/testing/sheet_host.h"
#include "tools/main_job/tests/dead_client_watch.h"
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
  // A front end's duplex job on the HAL's road after the HAL's clients went:
  // it ends 0 with both sides of every sheet written.
  void ExpectTheFrontEndScansEverySheet(const std::string& name) {
    constexpr int kSheets = 3;
    Device("paper 1 " + std::to_string(kSheets));
    const std::filesystem::path output = root().directory() / name;
    platform::SpawnOptions options;
    options.program = DUNE9X_SCAN_PATH;
    options.arguments = {DUNE9X_SCAN_PATH, "--road", "hal", "--source", "duplex", "--output", output.string()};
    platform::SpawnResult job = platform::Process::spawn(options);
    ASSERT_TRUE(job.process) << job.detail;
    ASSERT_EQ(job.process->wait(240000), platform::WaitResult::Signaled);
    EXPECT_EQ(job.process->exit_code(), 0u);
    for (int page = 1; page <= kSheets; ++page) {
      for (const char* side : {"front", "back"}) {
        char file[32];
        std::snprintf(file, sizeof file, "page-%03d-%s.png", page, side);
        EXPECT_TRUE(std::filesystem::is_regular_file(output / file)) << file;
      }
    }
    EXPECT_EQ(DeviceState("sheets"), "0");
  }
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
// without waiting out the holder's 5 s (measured against the tool's own run
// that ends on a scanner not found, under the same load), and a HAL that
// does not answer within its bound.
TEST_F(CalibratorRoad, EachFailureNamesItsCauseInTheSystemsLanguage) {
  constexpr qint64 kHolderWaitMs = 5000;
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
  qint64 notFoundTook = -1;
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
    if (c.before == Before::Nothing && notFoundTook < 0) notFoundTook = took;
    EXPECT_TRUE(errors.contains(QString::fromUtf8(c.said))) << errors.toStdString();
    for (const char* english : {"scanner could not", "Scanner could not", "not answering", "in use", "failed",
                                "did not start", "Please", "Check"}) {
      EXPECT_FALSE(errors.contains(QLatin1String(english))) << errors.toStdString();
    }
    if (c.before == Before::Hold) {
      EXPECT_LT(took, notFoundTook + kHolderWaitMs / 2)
          << "said busy only after " << took << " ms, where a scanner not found took " << notFoundTook << " ms";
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

// The scanner's stored files (NVM, vendor record): their names, and the
// values the state shows of them.
std::string StoredSettings(const std::filesystem::path& root,
                           const std::function<std::string(const std::string&)>& state) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().filename().string().rfind("nvm", 0) == 0) {
      for (const auto& file : std::filesystem::directory_iterator(entry.path().parent_path())) {
        names.insert(file.path().filename().string());
      }
    }
  }
  std::string out;
  for (const std::string& name : names) out += name + "\n";
  for (const char* key : {"power_off", "led", "sense_pending"}) out += std::string(key) + "=" + state(key) + "\n";
  return out;
}

// The tool killed (SIGKILL) at each moment of its run, each held by the
// scanner on a command of that moment: the connection (INQUIRY), the wait for
// the target (MEDIA CHECK), the pass that feeds the sheet and stores its data
// (SEND 0x60) and the poll of its state (READ 0x6D). Let go, the HAL keeps
// running, gives the scanner back (its lock), leaves the scanner's stored
// settings whole (no file half-written beside them), and the next run
// calibrates and exits 0.
TEST_F(CalibratorRoad, AToolKilledAtEachMomentLeavesTheScannerFreeForTheNextRun) {
  struct Moment {
    const char* name;
    std::vector<const char*> opcodes;  // held one after the other; the tool dies at the last
  } moments[] = {
      {"connecting", {"0x12"}},
      {"waiting for the target", {"0x12", "0x08"}},
      {"feeding the sheet", {"0x12", "0x08", "0x2A"}},
      {"polling its state", {"0x12", "0x08", "0x2A", "0x28"}},
  };
  const auto state = [this](const std::string& key) { return DeviceState(key); };
  // The HAL without its own poll of the idle scanner, whose commands a hold
  // could meet instead of the tool's; it runs before the first kill, so
  // every row meets the same one.
  {
    platform::RegistryKey mrv;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create("SOFTWARE\\Kestrelon\\MRV", platform::kKeyAllAccess, mrv),
              platform::kErrorSuccess);
    ASSERT_EQ(mrv.set_dword("NoButtonPoll", hal::kNoButtonPoll), platform::kErrorSuccess);
  }
  KillHal();
  ASSERT_EQ(RunTool({QString::fromStdString(m_SymbolicName)}), 0);
  const int hal = HalProcessId();
  ASSERT_GT(hal, 0);
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    Device("paper 1 1");
    const std::string stored = StoredSettings(root().directory(), state);
    Device("trace 1 clear");
    QProcess tool;
    tool.setProcessEnvironment(testing::ToolEnvironment(root().directory().string()));
    Device(std::string("hold 1 ") + moment.opcodes.front());
    tool.start(QString::fromStdString(m_ToolPath), {QString::fromStdString(m_SymbolicName)});
    ASSERT_TRUE(tool.waitForStarted(30000));
    for (std::size_t at = 0; at < moment.opcodes.size(); ++at) {
      Device("wait-held 1 60000");
      if (at + 1 == moment.opcodes.size()) break;
      Device(std::string("hold 1 ") + moment.opcodes[at + 1]);  // the next command of that opcode
      Device("let-go 1");
    }
    ASSERT_EQ(DeviceState("held"), "1") << Device("trace 1");
    tool.kill();
    ASSERT_TRUE(tool.waitForFinished(30000));
    Device("let-go 1");
    ASSERT_TRUE(mainjob::testing::WaitUntilTheDeadJobEnded(hal, std::chrono::seconds(60)));
    EXPECT_EQ(HalProcessId(), hal) << "the HAL did not outlive its client";
    EXPECT_EQ(DeviceState("reserved"), "0");
    EXPECT_EQ(StoredSettings(root().directory(), state), stored);

    Device("paper 1 1");
    Device("trace 1 clear");
    QString errors;
    EXPECT_EQ(RunTool({QString::fromStdString(m_SymbolicName)}, &errors), 0) << errors.toStdString();
    EXPECT_TRUE(TraceHoldsCalibration(Device("trace 1"))) << Device("trace 1");
    EXPECT_EQ(DeviceState("reserved"), "0");
  }
  ExpectTheFrontEndScansEverySheet("after-the-tool");
}

// Run as a child by DevicePageHostKilledWhileItsCallIsHeld: a host of the
// device page that opens it, says so, waits for the parent's word and
// clicks the button, whose call the scanner holds until the host is killed.
constexpr const char* kPageHostChild = "CALIBRATOR_ROAD_PAGE_HOST";

class DevicePageHostChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kPageHostChild) == nullptr) GTEST_SKIP() << "run by DevicePageHostKilledWhileItsCallIsHeld";
    m_App = std::make_unique<QApplication>(m_Argc, m_Argv);
    hal::register_imrvhal_marshaler();
  }
  void TearDown() override { m_App.reset(); }

  int m_Argc = 1;
  char m_Name[6] = "child";
  char* m_Argv[2] = {m_Name, nullptr};
  std::unique_ptr<QApplication> m_App;
};

TEST_F(DevicePageHostChild, ClickTheButtonOnceTold) {
  const std::string folder = std::getenv(kPageHostChild);
  const std::string button = std::getenv("CALIBRATOR_ROAD_PAGE_BUTTON");
  settings_ui::testing::SheetHost host(QString::fromLocal8Bit(std::getenv("CALIBRATOR_ROAD_PLUGIN")));
  ASSERT_TRUE(host.Load());
  host.show();
  ASSERT_TRUE(host.AddPage(settings_ui::kDevicePage,
                           platform::utf8_to_utf16(std::getenv("CALIBRATOR_ROAD_INPROC")).value(),
                           platform::utf8_to_utf16(std::getenv("CALIBRATOR_ROAD_HAL")).value()));
  QWidget* page = host.PageWindow(settings_ui::kDevicePage);
  auto* minutes = page->findChild<QSpinBox*>(QStringLiteral("m_spnScnrCfgPwrOff"));
  auto* clicked = page->findChild<QPushButton*>(QString::fromStdString(button));
  ASSERT_TRUE(minutes && clicked);
  minutes->setValue(45);
  std::ofstream(folder + "/opened").put('1');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(folder + "/go")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never told to click";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reset asks first; the host says yes. The parent kills it during the call.
  settings_ui::testing::AnswerModals([&] { QTest::mouseClick(clicked, Qt::LeftButton); }, QMessageBox::Yes);
}

// A host of the device page killed (SIGKILL) while the scanner holds the
// write of its Set or Reset (the power-off time, SEND 0xA9): let go, the
// write lands whole, the HAL keeps running and gives the scanner back (another client locks it at once), and a Set from a new host
// reaches the scanner.
TEST_F(CalibratorRoad, DevicePageHostKilledWhileItsCallIsHeld) {
  const struct {
    const char* button;
    const char* written;  // the minutes its call writes
  } cases[] = {{"m_btnScnrCfgOffTimeoutSet", "45"}, {"m_btnScnrCfgOffTimeoutReset", "240"}};
  for (const auto& c : cases) {
    const char* button = c.button;
    SCOPED_TRACE(button);
    const std::filesystem::path folder = root().directory() / (std::string("host-") + button);
    std::filesystem::create_directories(folder);
    platform::SpawnOptions options;
    options.program = std::filesystem::read_symlink("/proc/self/exe");
    options.arguments = {options.program.string(), "--gtest_filter=DevicePageHostChild.*"};
    options.environment = {{kPageHostChild, folder.string()},
                           {"CALIBRATOR_ROAD_PAGE_BUTTON", button},
                           {"CALIBRATOR_ROAD_PLUGIN", m_PluginPath},
                           {"CALIBRATOR_ROAD_INPROC", m_InprocClsid},
                           {"CALIBRATOR_ROAD_HAL", m_HalClsid}};
    platform::SpawnResult child = platform::Process::spawn(options);
    ASSERT_TRUE(child.process) << child.detail;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(folder / "opened")) {
      ASSERT_NE(child.process->wait(10), platform::WaitResult::Signaled) << "the host ended before its page opened";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page never opened";
    }
    const int hal = HalProcessId();
    ASSERT_GT(hal, 0);
    Device("hold 1 0x2A");  // the call's write to the scanner
    std::ofstream(folder / "go").put('1');
    Device("wait-held 1 60000");
    child.process->terminate(9);
    ASSERT_EQ(child.process->wait(30000), platform::WaitResult::Signaled);
    Device("trace 1 clear");
    Device("let-go 1");
    ASSERT_TRUE(WaitForTrace("SEND(10)", 1)) << Device("trace 1");
    // The write the scanner held was the page's own, and it lands whole.
    EXPECT_NE(Device("trace 1").find("SEND(10) type=0xA9"), std::string::npos) << Device("trace 1");
    EXPECT_EQ(DeviceState("power_off"), c.written);
    EXPECT_EQ(HalProcessId(), hal) << "the HAL did not outlive its client";

    // Given back: another client locks the scanner within its bound.
    platform::ComPtr<hal::IMRVHAL> holder = HoldScanner();
    ASSERT_TRUE(holder);
    std::int32_t status = 0;
    EXPECT_EQ(holder->UnlockScanner(&status), platform::S_OK);
    holder = nullptr;

    settings_ui::testing::SheetHost host(QString::fromStdString(m_PluginPath));
    ASSERT_TRUE(host.Load());
    host.show();
    ASSERT_TRUE(host.AddPage(settings_ui::kDevicePage, platform::utf8_to_utf16(m_InprocClsid).value(),
                             platform::utf8_to_utf16(m_HalClsid).value()));
    QWidget* page = host.PageWindow(settings_ui::kDevicePage);
    auto* minutes = page->findChild<QSpinBox*>(QStringLiteral("m_spnScnrCfgPwrOff"));
    auto* set = page->findChild<QPushButton*>(QStringLiteral("m_btnScnrCfgOffTimeoutSet"));
    ASSERT_TRUE(minutes && set);
    minutes->setValue(30);
    const std::vector<settings_ui::testing::ModalSeen> boxes =
        settings_ui::testing::AnswerModals([&] { QTest::mouseClick(set, Qt::LeftButton); });
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(DeviceState("power_off"), "30");
    host.DestroyPage(settings_ui::kDevicePage);
  }
  ExpectTheFrontEndScansEverySheet("after-the-pages");
}

// The HAL stops (SIGSTOP) while the tool's window follows a run, and the
// window is closed (by the system's close request, which the window takes as
// its Cancel): the process is gone well within the HAL's bound (set long
// here), which waiting for the poll still out would cost. Once the
// HAL runs again (SIGCONT) it has let go of the tool, and the next run works.
TEST_F(CalibratorRoad, AWindowClosedOnAStoppedHalEndsTheToolAtOnce) {
  constexpr int kBoundMs = 20000;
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
  EXPECT_LT(closing.elapsed(), kBoundMs / 2);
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
