/*
 * Drives one calibration or cleaning run through the HAL object and keeps what the window shows of
 * it: texts, progress and the reason a start failed. Initialize finds the device in the registry,
 * creates the object, connects, locks the scanner and loads the settings plug-in. StartOperation
 * needs that object, and GetOperationStatus then turns each polled reply into the shared text and
 * progress fields. UnInitialize gives back the lock, the connection and the plug-in, and can be
 * called at any stage and more than once.
 */
#include "calibrator/hal_wrapper.h"

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>

#include "calibrator/config_ui_path.h"
#include "calibrator/reply_xml.h"
#include "client/object_trouble.h"
#include "common/logging/func_trace.h"
#include "hal/interface/mrvhal_codes.h"
#include "lld/util/lld_errors.h"
#include "platform/com/class_registry.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/text/bstr.h"

namespace calibrator {
namespace {

constexpr const char* kImageClassKeyPath =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
// A scanner another program holds is said busy at once rather than after
// the holder's 5 s: the user clicked Calibrate and waits for the answer.
constexpr std::uint32_t kLockTimeoutMs = 250;

// The context is the bare class name, without the namespace, and has to match the one in the
// catalogues.
QString Tr(const char* text) { return QCoreApplication::translate("CHALWrapper", text); }

// An empty field stands for a value that was not read; InitializeSteps tests for that instead of a
// separate flag.
struct DeviceValues {
  std::string halClsid, inprocClsid, halModel, friendlyName, vendor, configUi;
};

// The first device key whose SymbolicName matches exactly; values are read
// in order and the first missing one ends the reading.
std::optional<DeviceValues> FindDevice(const std::string& symbolicName) {
  platform::RegistryKey classKey;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(kImageClassKeyPath, platform::kKeyRead, classKey) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  for (std::uint32_t index = 0;; ++index) {
    std::string subkey;
    // The end of the list and a failed enumeration are not told apart: both mean that no device
    // was found.
    if (classKey.enum_key(index, subkey, 255) != platform::kErrorSuccess) return std::nullopt;
    platform::RegistryKey device;
    if (classKey.open(subkey, platform::kKeyRead, device) != platform::kErrorSuccess) return std::nullopt;
    std::string name;
    if (device.get_string("SymbolicName", name) != platform::kErrorSuccess || name != symbolicName) continue;
    DeviceValues values;
    std::string* const targets[] = {&values.halClsid, &values.inprocClsid, &values.halModel,
                                  &values.friendlyName, &values.vendor, &values.configUi};
    const char* const names[] = {"HAL_CLSID", "INPROC_CLSID", "HAL_MODEL", "FriendlyName", "Vendor", "CONFIG_UI"};
    for (std::size_t i = 0; i < std::size(targets); ++i) {
      // A key without HAL_MODEL therefore also yields no friendly name, vendor or CONFIG_UI, even
      // if it holds them. The two class ids come first because a connection cannot be made without
      // them.
      if (device.get_string(names[i], *targets[i]) != platform::kErrorSuccess) break;
    }
    return values;
  }
}

// The adapter's error code in a failed control's answer
// (<Result><ErrorCode>...), 0 without one.
long AdapterErrorCode(const std::string& reply) {
  const auto xml = ReplyXml::Parse(reply);
  const std::optional<std::string> code = xml ? xml->Child("ErrorCode") : std::nullopt;
  // Text that does not start with a number gives 0 as well, so 0 means that no code is known.
  return code ? std::strtol(code->c_str(), nullptr, 10) : 0;
}

}  // namespace

CHALWrapper::CHALWrapper(bool clean) : m_bClean(clean) {}

// Does nothing more when UnInitialize has already run, since that clears each handle it releases.
CHALWrapper::~CHALWrapper() { UnInitialize(); }

// Sends one control and unpacks its answer. The caller makes sure that m_spHAL is set, as it is
// used here untested. The optional arguments decide what is passed: without numberIn or numberOut
// the matching variant stays empty.
platform::HRESULT CHALWrapper::SendControl(std::uint32_t code, std::string_view xmlIn,
                                           std::optional<std::uint32_t> numberIn,
                                           std::optional<std::string>* reply, std::uint32_t* numberOut) {
  std::optional<platform::Bstr> in;
  // Empty input goes out as a null pointer, not as an empty string.
  if (!xmlIn.empty()) in = platform::Bstr::from_utf8(xmlIn);
  platform::Bstr out;
  platform::Variant bufIn = numberIn ? platform::Variant::of_ui4(*numberIn) : platform::Variant();
  platform::Variant bufOut = numberOut ? platform::Variant::of_ui4(0) : platform::Variant();
  const platform::HRESULT hr = m_spHAL->Control(static_cast<std::int32_t>(code), in ? in->get() : nullptr,
                                                out.put(), bufIn.get(), bufOut.get());
  // Filled on failure too: the error paths log this text, and StartOperation reads the adapter's
  // error code from it.
  if (reply != nullptr && !out.is_null()) *reply = out.to_utf8();
  // On any other result the caller's number stays as it was. A signed answer is taken over bit for
  // bit, and another variant type counts as 0.
  if (numberOut != nullptr && hr == platform::S_OK) {
    const platform::VARIANT& value = bufOut.value();
    *numberOut = value.vt == platform::VT_UI4 ? value.ulVal
                 : value.vt == platform::VT_I4 ? static_cast<std::uint32_t>(value.lVal)
                                               : 0;
  }
  return hr;
}

QString NotAnsweringText() { return Tr("The scanner is not answering."); }

void CHALWrapper::LogException(const char* operation, platform::HRESULT hr) {
  // Callers come here for everything but S_OK, so a success code such as S_FALSE can arrive; it is
  // no exception and is not logged as one.
  if (platform::FAILED(hr)) {
    KES_LOG_ERROR("%s Exception caught. Error = 0x%08X, Description: %s", operation, static_cast<std::uint32_t>(hr),
                  platform::describe_hresult(hr).c_str());
  }
}

// Logs the code a second time without the FAILED test, so a success code other than S_OK leaves a
// trace too.
void CHALWrapper::LogControlFailure(platform::HRESULT hr, const std::optional<std::string>& reply) {
  LogException("SendHALControl", hr);
  KES_LOG_ERROR("SendHALControl failed. Error = 0x%08X", static_cast<std::uint32_t>(hr));
  if (reply) KES_LOG_ERROR("SendHALControl failed. %s", reply->c_str());
}

platform::HRESULT CHALWrapper::Initialize(const std::string& symbolicName) {
  // Declared before the trace, which is given its address: locals are destroyed in reverse order,
  // so the value outlives the trace.
  platform::HRESULT hr = platform::E_FAIL;
  KES_TRACE_METHOD(trace, "Initialize");
  if (trace) trace->SetReturnHR(&hr, "SymbolicName: '%s'", symbolicName.c_str());
  hr = InitializeSteps(symbolicName);
  // InitializeSteps returns from many places; checking here covers all of its failures at once.
  if (hr != platform::S_OK) SayFullSharedMemory();
  return hr;
}

// Replaces the reason and text the failing step has set, so it has to run after that step and only
// after a failure.
void CHALWrapper::SayFullSharedMemory() {
  // Neither the scanner nor another program stands in the way when the
  // machine has no room left for the objects a connection passes through.
  if (!mainjob::SharedMemoryTrouble()) return;
  m_eStartFailure = StartFailure::NoSharedMemory;
  m_strErrorText.clear();
}

// Works in a fixed order: registry, object, connection, lock, languages, plug-in. A failure up to
// the lock leaves m_spHAL null. A failure in LoadModule leaves the scanner connected and locked,
// so the caller has to call UnInitialize after a failed start too.
platform::HRESULT CHALWrapper::InitializeSteps(const std::string& symbolicName) {
  m_strFriendlyName.clear();
  m_strVendor.clear();
  m_strModulePath.clear();
  // If the driver names no languages this stays, and PickCalibratorLanguage then answers "en" for
  // every locale.
  m_strSupportedLanguages.assign(1, 'E');  // the default letters
  m_strSymbolicName = symbolicName;

  KES_LOG_INFO("Start digging in registry");
  const std::optional<DeviceValues> device = FindDevice(symbolicName);
  KES_LOG_INFO("Finish digging in registry");
  if (device) {
    m_strFriendlyName = device->friendlyName;
    m_strVendor = device->vendor;
    if (!device->configUi.empty()) {
      m_strModulePath = ResolveConfigUiPath(device->configUi, device->halModel,
                                            platform::known_folder_path(platform::KnownFolder::ProgramFiles));
    }
  }
  // The reason for any later failure that has no more exact one, including those in LoadModule,
  // which sets only the text.
  m_eStartFailure = StartFailure::ScannerNotReady;
  if (!device || device->inprocClsid.empty() || device->halClsid.empty()) {
    m_eStartFailure = StartFailure::ScannerNotFound;
    m_strErrorText = Tr("Scanner could not be found in the registry");
    KES_LOG_ERROR("Cannot find the scanner in registry");
    return platform::E_FAIL;
  }
  KES_LOG_INFO("strINPROC_CLSID = %s, strHAL_CLSID = %s", device->inprocClsid.c_str(), device->halClsid.c_str());

  platform::CLSID clsid;
  const std::optional<platform::Bstr> inproc = platform::Bstr::from_utf8(device->inprocClsid);
  platform::HRESULT hr = inproc ? platform::CLSIDFromString(inproc->get(), &clsid) : platform::CO_E_CLASSSTRING;
  if (hr == platform::S_OK) hr = platform::create_instance(clsid, platform::CLSCTX_ALL, m_spHAL);
  if (hr != platform::S_OK || !m_spHAL) {
    m_spHAL = nullptr;
    m_strErrorText = Tr("CoCreateInstance failed");
    KES_LOG_ERROR("CoCreateInstance failed");
    // S_OK without an object must not reach the caller as success, so it becomes E_FAIL.
    return hr == platform::S_OK ? platform::E_FAIL : hr;
  }

  // Two class ids are at work: INPROC_CLSID names the object created above, and HAL_CLSID is
  // handed to that object in the connect request.
  std::string connectXml = "<HAL_CLSID>\r\n\t";
  connectXml.append(device->halClsid).append("\r\n</HAL_CLSID>");
  std::optional<std::string> connectReply;
  hr = SendControl(hal::MRVHAL_CC_CONNECT, connectXml, std::nullopt, &connectReply, nullptr);
  if (hr != platform::S_OK) {
    m_strErrorText = Tr("SendHALControl failed");
    LogControlFailure(hr, connectReply);
    // The HAL refuses a connection while another program reads the scanner:
    // the box says so, with nothing more to detail.
    if (hr == hal::kHalBusy) {
      m_eStartFailure = StartFailure::ScannerBusy;
      m_strErrorText.clear();
    }
  } else {
    std::int32_t status = 0;
    hr = m_spHAL->LockScanner(static_cast<std::int32_t>(platform::current_process_id()), &status, kLockTimeoutMs);
    // A success code other than S_OK gets no text, but the test against S_OK below still treats
    // the scanner as not locked.
    if (platform::FAILED(hr)) m_strErrorText = Tr("LockScanner failed");
    if (hr == hal::kHalBusy) m_eStartFailure = StartFailure::ScannerBusy;
    if (hr != platform::S_OK) {
      // Connected but not locked: give the connection back before leaving.
      platform::Bstr out;
      platform::Variant none1, none2;
      // The result is dropped on purpose: hr keeps the lock's error, which decides the reason and
      // is what the caller gets.
      m_spHAL->Control(hal::MRVHAL_CC_DISCONNECT, nullptr, out.put(), none1.get(), none2.get());
    }
  }
  // Reached by a failed connect and a failed lock alike. A timeout is also noted in
  // m_bHalNotAnswering, which tells later steps not to count on the HAL.
  if (hr != platform::S_OK) {
    if (hr == platform::RPC_E_TIMEOUT) {
      m_eStartFailure = StartFailure::ScannerNotAnswering;
      m_bHalNotAnswering = true;
    }
    // With the pointer gone, UnInitialize skips unlock and disconnect: there is no lock, and a
    // connection that was made has been given back above.
    m_spHAL = nullptr;
    return hr;
  }

  std::optional<std::string> reply;
  // The language list is optional: if the query fails, the default letters stay and the start goes
  // on, with hr replaced by LoadModule's result.
  hr = SendControl(hal::MRVHAL_CC_GET_SUPPORTED, {}, std::nullopt, &reply, nullptr);
  if (hr == platform::S_OK && reply) {
    if (const auto xml = ReplyXml::Parse(*reply)) {
      if (auto letters = xml->Anywhere("SupportedLanguages")) m_strSupportedLanguages = *letters;
    }
  } else {
    LogException("SendHALControl", hr);
  }
  return LoadModule();
}

// Maps the plug-in's Windows path to a host file and loads it as a Qt plug-in. An empty
// m_strModulePath takes the same way out as a missing file.
platform::HRESULT CHALWrapper::LoadModule() {
  const platform::MappedPath host =
      m_strModulePath.empty() ? platform::MappedPath::failure(platform::kErrorFileNotFound, "no path")
                              : platform::map_windows_path(m_strModulePath);
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined counts as no
  // file.
  if (!host || !std::filesystem::is_regular_file(host.host(), error)) {
    m_strErrorText = Tr("ScannerModule does not exist");
    return platform::E_FAIL;
  }
  m_pLoader = std::make_unique<QPluginLoader>(QString::fromStdString(host.host().string()));
  QObject* instance = m_pLoader->instance();
  if (instance == nullptr) {
    // Dropped so that UnInitialize finds no loader and has nothing to unload.
    m_pLoader.reset();
    m_strErrorText = Tr("ScannerModule could not be loaded");
    return platform::E_FAIL;
  }
  // Either cast gives null when the plug-in lacks that interface, and loading still succeeds, so
  // users of these pointers test them first. Both point into the loader's instance and are valid
  // only until UnInitialize deletes it.
  m_pModuleBase = qobject_cast<IKesModuleBase*>(instance);
  m_pModuleScanner = qobject_cast<IKesModuleScanner*>(instance);
  return platform::S_OK;
}

platform::HRESULT CHALWrapper::StartOperation() {
  KES_TRACE_METHOD(trace, "StartOperation");
  // True before Initialize, after UnInitialize, and after a start that failed up to the lock.
  if (!m_spHAL) return platform::E_UNEXPECTED;
  std::optional<std::string> reply;
  const platform::HRESULT hr = SendControl(m_bClean ? hal::MRVHAL_CC_START_CLEANING : hal::MRVHAL_CC_START_CALIBRATION,
                                           {}, std::nullopt, &reply, nullptr);
  if (hr != platform::S_OK) {
    m_strErrorText = Tr("SendHALControl failed");
    LogControlFailure(hr, reply);
    // The general reason comes first; the branches below replace it where the code or the reply
    // tells more.
    m_eStartFailure = StartFailure::RunNotStarted;
    if (hr == platform::RPC_E_TIMEOUT) {
      m_eStartFailure = StartFailure::ScannerNotAnswering;
      m_bHalNotAnswering = true;
    } else if (hr == hal::kHalBusy) {
      m_eStartFailure = StartFailure::ScannerBusy;
    } else if (m_bClean && reply && AdapterErrorCode(*reply) == lld::LLD_ERR_NOT_IMPLEMENTED) {
      // The box says it all: nothing more to detail.
      m_eStartFailure = StartFailure::CleaningNotOffered;
      m_strErrorText.clear();
    }
    // A timeout keeps its own reason, since the program acts on it by ending without further calls
    // to the HAL.
    if (!m_bHalNotAnswering) SayFullSharedMemory();
    return hr;
  }
  if (!reply) return platform::S_OK;
  if (const auto xml = ReplyXml::Parse(*reply)) {
    // Only the exact text "Off" takes the Cancel button away; a missing element or another value
    // leaves the field as it is.
    if (xml->Child("CancelAbility") == std::optional<std::string>("Off")) m_bCancelAbility = false;
    if (auto text = xml->Child("MaintenanceText")) m_strMaintenanceText = TranslateUtf8(*text);
    if (auto text = xml->Child("StatusText")) m_strStatusText = TranslateUtf8(*text);
  }
  // From here the window's reject asks for a cancel instead of closing, until the window clears
  // this flag at the run's end or when it gives up on the HAL.
  m_bRunning = true;
  return platform::S_OK;
}

// One poll: the cancel wish goes out as the number 1 or 0, and the run's state comes back as a
// number beside the XML reply. A failed poll sets the error texts but leaves *status, the status
// text and the progress untouched.
platform::HRESULT CHALWrapper::GetOperationStatus(bool cancel, std::uint32_t* status) {
  std::optional<std::string> reply;
  std::uint32_t polled = 0;
  const platform::HRESULT hr =
      m_spHAL ? SendControl(m_bClean ? hal::MRVHAL_CC_GET_CLEANING_STATUS : hal::MRVHAL_CC_GET_CALIBRATION_STATUS, {},
                            cancel ? 1u : 0u, &reply, &polled)
              : platform::E_UNEXPECTED;
  if (hr != platform::S_OK) {
    LogException("GetOperationStatus", hr);
    KES_LOG_ERROR(" GetOperationStatus FAILED.");
    if (reply) KES_LOG_ERROR(" Result:%s.", reply->c_str());
    // Tells the program to end without waiting for the HAL's last calls.
    if (hr == platform::RPC_E_TIMEOUT) m_bHalNotAnswering = true;
    m_strErrorText = hr == platform::RPC_E_TIMEOUT
                         ? NotAnsweringText()
                         : Tr("An error occurred during the calibration.\nPlease run the calibration again.\nCannot "
                              "connect to the scanner.");
    m_strErrMessageText = Tr(
        "An error occurred during the calibration.\n\nDisconnect the USB cable, open the scanner, remove the page and "
        "then close the scanner.\nReconnect the USB cable and then run the calibration utility again.\nClick on OK "
        "before continuing.");
    return hr;
  }
  if (status != nullptr) *status = polled;
  if (!reply) return platform::S_OK;
  const auto xml = ReplyXml::Parse(*reply);
  // A poll without a readable reply is still a success: the state counts, and the texts and
  // progress of the poll before stay on show.
  if (!xml) return platform::S_OK;
  const std::optional<std::string> statusText = xml->Child("StatusText");
  if (statusText) m_strStatusText = TranslateUtf8(*statusText);
  if (polled == kStatusInProgress) {
    if (auto progress = xml->Child("Progress")) {
      bool ok = false;
      // The whole trimmed text has to be a number: " 42 " sets 42, while "42%" fails and keeps the
      // last progress.
      const int value = QString::fromStdString(*progress).trimmed().toInt(&ok);
      if (ok) m_nProgress = value;
    }
  } else if (polled == kStatusCompleteWithError) {
    // Built afresh from this reply, so no earlier error text mixes in. Status "Failed" with
    // description "Lamp" gives two lines, before any translation; a description containing
    // "canceled" stands alone instead.
    m_strErrorText.clear();
    if (statusText) m_strErrorText = TranslateUtf8(*statusText);
    if (auto description = xml->Child("ErrorDescription")) {
      if (description->find("canceled") != std::string::npos) {
        m_strErrorText = TranslateUtf8(*description);
      } else {
        m_strErrorText += QStringLiteral("\n") + TranslateUtf8(*description);
      }
    }
    // The dialog opens its error box only when this text is not empty; without the element the
    // earlier value stays.
    if (auto text = xml->Child("ErrMessageText")) m_strErrMessageText = TranslateUtf8(*text);
  } else if (statusText) {
    // For an end without error the error text follows the status text, so both say the same.
    m_strErrorText = TranslateUtf8(*statusText);
  }
  return platform::S_OK;
}

void CHALWrapper::UnInitialize() {
  if (m_spHAL) {
    std::int32_t status = 0;
    // Unlocking needs the connection, so it comes before the disconnect. Its result is not looked
    // at, and the disconnect follows in any case.
    m_spHAL->UnlockScanner(&status);
    platform::Bstr out;
    platform::Variant none1, none2;
    const platform::HRESULT hr =
        m_spHAL->Control(hal::MRVHAL_CC_DISCONNECT, nullptr, out.put(), none1.get(), none2.get());
    LogException("SendHALControl", hr);
    m_spHAL = nullptr;
  }
  // Cleared before the instance they point into is deleted, so TranslateString falls back to the
  // plain text from here on.
  m_pModuleBase = nullptr;
  m_pModuleScanner = nullptr;
  // The plug-in's instance is a widget: it goes while the application lives,
  // also when another loader of the process keeps the library loaded (unload
  // then leaves the instance alone).
  if (m_pLoader) {
    // Tested first because instance() would load a library that is not loaded. Deleting the
    // instance has to come before unload, while its code is still in memory.
    if (m_pLoader->isLoaded()) std::unique_ptr<QObject>(m_pLoader->instance()).reset();
    m_pLoader->unload();
    m_pLoader.reset();
  }
  // Opened at the end, so its entry and exit lines follow the work.
  KES_TRACE_METHOD(trace, "UnInitialize");
}

// Without a scanner interface the text comes back unchanged. Texts already stored in the fields
// keep their translation after UnInitialize, which lets the dialog release the scanner first and
// show them afterwards.
QString CHALWrapper::TranslateString(const QString& text) const {
  return m_pModuleScanner != nullptr ? m_pModuleScanner->translateString(text) : text;
}

}  // namespace calibrator
