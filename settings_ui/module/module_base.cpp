// The module base: identity, HAL calls, rights and the firmware setting.
#include "settings_ui/module/module_base.h"

#include <QCoreApplication>
#include <QPixmap>

#include "lld/util/adapter_utils.h"
#include "platform/files/known_folders.h"
#include "platform/process/system_info.h"
#include "platform/text/bstr.h"
#include "settings_ui/module/admin_rights.h"
#include "settings_ui/module/device_key.h"
#include "settings_ui/module/fw_update_setting.h"
#include "settings_ui/module/hal_call_off_ui.h"
#include "settings_ui/module/model_folder.h"
#include "settings_ui/module/module_names.h"
#include "ui_drivers_config.h"

namespace settings_ui {

namespace {

// Image paths of the base, by getImage index.
const char* BaseImagePath(uint index) {
  switch (index) {
    case 1:
    case 2:
      return ":/images/AppIcon2.png";
    case 3:
      return ":/images/QKConnector.png";
    case 4:
      return ":/images/QKLogo.png";
    case 5:
      return ":/images/CalibrateScanner.png";
    case 6:
      return ":/images/CleanScanner.png";
    default:
      return ":/images/Scanner.png";
  }
}

// Counts the digits without the sign, so 0 gives 1 and -250 gives 3. Widening to long long comes
// before the negation because the negated smallest int does not fit in an int.
int DecimalDigits(int value) {
  int digits = 1;
  for (long long v = value < 0 ? -static_cast<long long>(value) : value; v >= 10; v /= 10) ++digits;
  return digits;
}

QString BstrText(platform::BSTR text) {
  if (text == nullptr) return QStringLiteral("NULL");
  // The length comes from the BSTR itself, so text after an embedded null character is kept too.
  return QString::fromUtf16(text, static_cast<int>(platform::SysStringLen(text)));
}

bool Vista() {
  try {
    return platform::os_version().major >= 6;
  } catch (const std::exception&) {
    // An unreadable version counts as Vista or later; the constructors call this from their
    // initialiser lists, where a std::exception let through would stop the page from being built.
    return true;
  }
}

}  // namespace

CKHScannerQTModuleBase::CKHScannerQTModuleBase(QWidget* parent) : QWidget(parent), m_bVista(Vista()) {}

CKHScannerQTModuleBase::CKHScannerQTModuleBase(void*, QWidget* parent, void* user, int pageId,
                                               ChangedCallback callback)
    : QWidget(parent),
      m_pParentWidget(parent),
      m_pUserData(user),
      m_pfnChanged(callback),
      m_nPageId(pageId),
      m_bVista(Vista()) {
  if (m_nPageId == kDriverPage) BuildDriversForm();
}

CKHScannerQTModuleBase::~CKHScannerQTModuleBase() = default;

void CKHScannerQTModuleBase::setGuid(QString& halClsid) {
  m_strHalClsid = halClsid.toStdString();
  // The order matters: the class id finds the device key, the key gives the friendly name and
  // HAL_MODEL, and the model gives the folder.
  m_strDeviceKeyPath = FindDeviceKeyByHALClsid(m_strHalClsid);
  m_strFriendlyName = ReadDeviceValue(m_strDeviceKeyPath, "FriendlyName");
  m_strHalModel = ReadDeviceValue(m_strDeviceKeyPath, "HAL_MODEL");
  // The qualifier is needed because the member ModelFolder() hides the free function here.
  m_strModelFolder = settings_ui::ModelFolder(m_strHalModel);
}

void CKHScannerQTModuleBase::setModule_Instance(platform::IUnknown* instance) {
  platform::ComPtr<hal::IMRVHAL> next;
  if (instance != nullptr) {
    if (instance->QueryInterface(hal::IMRVHAL::kIid, next.put_void()) != platform::S_OK) next = {};
  }
  // The old HAL is replaced even when the new instance is null or lacks the interface, so m_pHAL
  // may be null afterwards. OnHalChanged runs in those cases too, so overrides must allow for a
  // missing HAL.
  m_pHAL = std::move(next);
  OnHalChanged();
}

QPixmap* CKHScannerQTModuleBase::getImage(uint index) const {
  // Each call allocates a new pixmap and keeps no pointer to it, so the caller has to delete it.
  return new QPixmap(QString::fromLatin1(BaseImagePath(index)));
}

QString CKHScannerQTModuleBase::GetFileVersionString(const QString& windowsPath) const {
  return QString::fromStdString(lld::GetFileVersionString(windowsPath.toStdString()));
}

bool CKHScannerQTModuleBase::IsUserAdmin() const { return CurrentUserRights() == UserRights::kAdmin; }

bool CKHScannerQTModuleBase::IsUserInAdminGroup() const { return CurrentUserRights() != UserRights::kUser; }

platform::HRESULT CKHScannerQTModuleBase::SendHALControl(long lControlCode, platform::BSTR strXMLIn,
                                                          platform::BSTR* pstrXMLOut, platform::VARIANT* pvBufIn,
                                                          platform::VARIANT* pvBufOut) {
  KES_LOG_INFO("SendHALControl lControlCode = [0x%08X], strXMLIn=%s", static_cast<unsigned>(lControlCode),
               qUtf8Printable(BstrText(strXMLIn)));
  if (!m_pHAL) return platform::E_NOINTERFACE;
  // These locals take the place of buffers the caller left out, so the call gets a valid pointer
  // for each. Only they are cleared below; the caller's own VARIANTs stay the caller's to clear.
  platform::VARIANT localIn;
  platform::VARIANT localOut;
  platform::VariantInit(&localIn);
  platform::VariantInit(&localOut);
  platform::Bstr localXml;
  platform::BSTR* xmlOut = pstrXMLOut != nullptr ? pstrXMLOut : localXml.put();
  // Off the window's thread: the page stays live while the HAL answers.
  const std::optional<platform::HRESULT> answer =
      ControlOffTheUiThread(m_pHAL, lControlCode, strXMLIn, xmlOut, pvBufIn != nullptr ? pvBufIn : &localIn,
                            pvBufOut != nullptr ? pvBufOut : &localOut, this);
  if (!answer) {
    // This page is gone: nothing of it is touched again.
    platform::VariantClear(&localIn);
    platform::VariantClear(&localOut);
    return kPageGone;
  }
  const platform::HRESULT hr = *answer;
  if (hr == platform::RPC_E_TIMEOUT) KES_LOG_WARN("SendHALControl: the scanner is not answering");
  if (platform::FAILED(hr)) {
    KES_LOG_WARN("SendHALControl failed. Error = 0x%08X", static_cast<unsigned>(hr));
  }
  if (pstrXMLOut == nullptr && !localXml.is_null()) {
    KES_LOG_WARN("SendHALControl losing orphaned XML output: %s", qUtf8Printable(BstrText(localXml.get())));
  }
  platform::VariantClear(&localIn);
  platform::VariantClear(&localOut);
  return hr;
}

// Depends on m_strFriendlyName, which setGuid fills, so setGuid has to come first.
bool CKHScannerQTModuleBase::shouldAskFWUpdate() { return ReadNotAsking(m_strFriendlyName) != kNotAskingNever; }

void CKHScannerQTModuleBase::setNotAsking(int value) {
  KES_LOG_INFO("mrvfwupdater::setNotAsking Value: %d", value);
  WriteNotAsking(m_strFriendlyName, static_cast<std::uint32_t>(value));
}

void CKHScannerQTModuleBase::AlignSpinBoxPrefixes(QSpinBox* first, QSpinBox* second) {
  if (first == nullptr || second == nullptr) return;
  // Two blanks make up for one missing digit: maxima of 1440 and 60 have 4 and 2 digits, so the
  // second box gets 4 blanks. An int has at most 10 digits, so the result can't pass 18. When the
  // first box has no more digits than the second, the prefix stays as it was.
  const int blanks = 2 * (DecimalDigits(first->maximum()) - DecimalDigits(second->maximum()));
  if (blanks > 0 && blanks < 20) second->setPrefix(QString(blanks, QLatin1Char(' ')));
}

void CKHScannerQTModuleBase::ShowNotAnswering() {
  if (m_pNotAnswering) return;
  // Not modal: the sheet's buttons go on working.
  m_pNotAnswering = new QMessageBox(QMessageBox::Critical,
                                    QCoreApplication::translate("KHScannerQTModule", "Error Occurred"),
                                    NotAnsweringText(), QMessageBox::Ok, this);
  // Deleting the box on close also clears the QPointer, so a later call can show a new note.
  m_pNotAnswering->setAttribute(Qt::WA_DeleteOnClose);
  m_pNotAnswering->setWindowModality(Qt::NonModal);
  m_pNotAnswering->show();
}

void CKHScannerQTModuleBase::ReportChange() {
  // Set before the callback, so a host that asks Changed() from inside it already gets true.
  m_bChanged = true;
  if (m_pfnChanged != nullptr) m_pfnChanged(m_pUserData, 1);
}

}  // namespace settings_ui
