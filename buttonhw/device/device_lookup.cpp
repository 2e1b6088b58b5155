// The scan model's device lookup and friendly-name list.
#include <algorithm>

#include "buttonhw/device/jl4_mrv_hal.h"
#include "buttonhw/device/profile_seed.h"
#include "platform/text/case_fold.h"

using platform::E_FAIL;
using platform::HRESULT;
using platform::S_OK;

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through unchanged.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// The constant is in upper case, so the key is raised to upper case before the search. A substring
// search lets the braces and the instance suffix stay: a key of the form "{6bdd1fc6-...}\0001"
// matches.
bool IsImagingClassKey(std::string_view driver_key) {
  std::string upper(driver_key);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return upper.find("6BDD1FC6-810F-11D0-BEC7-08002BE2092F") != std::string::npos;
}

}  // namespace

bool CJL4MRVHAL::ReadWithRetries(const std::string& key_path, DriverKeyValues& values, bool friendly_only,
                                 bool retry) {
  for (int attempt = 1;; ++attempt) {
    if (ReadDriverKeyValues(key_path, values, friendly_only)) return true;
    // The key of a device being installed may not hold its values yet.
    if (!retry || attempt == kDriverKeyAttempts) return false;
    m_sleeper(kDriverKeyRetryMs);
  }
}

// Only the first hardware id is compared, and the model's own id is tried before the alternative.
// An unset model id is skipped, because searching for an empty string would succeed on any device.
int CJL4MRVHAL::MatchHardwareId(const ImagingDevice& device) const {
  if (device.hardware_ids.empty()) return 0;
  const std::string id = Lower(device.hardware_ids.front());
  if (!m_strHardwareId.empty() && id.find(Lower(m_strHardwareId)) != std::string::npos) return 1;
  if (!m_strAltHardwareId.empty() && id.find(Lower(m_strAltHardwareId)) != std::string::npos) return 2;
  return 0;
}

HRESULT CJL4MRVHAL::IsInstalled(std::int32_t* status) {
  if (status != nullptr) *status = 0;
  // Results of an earlier lookup are dropped before the list is fetched, so a failed or fruitless
  // lookup leaves no paths of a former unit behind.
  m_strDsPath.clear();
  m_strInprocClsid.clear();
  m_strHalClsid.clear();
  m_strUnitFriendlyName.clear();
  std::optional<std::vector<ImagingDevice>> devices = m_lister();
  if (!devices) return E_FAIL;
  const bool multi_scanner = (m_DefaultInfo.SupportedDataTypes & JLSCANMODE_SUPPORT_MULTISCANNER) != 0;
  for (const ImagingDevice& device : *devices) {
    if (device.driver_key.empty()) continue;
    const std::string key_path = DriverKeyPath(device.driver_key);
    DriverKeyValues values;
    // The result is ignored on purpose: an unread name stays empty, which fails the name
    // comparison below but does not matter to a model without multi-scanner support. Waiting is
    // limited to keys of the imaging class.
    ReadWithRetries(key_path, values, true, IsImagingClassKey(device.driver_key));
    // The unit's own name, not the answer to FriendlyName, which may be the
    // joined list of every unit.
    if (multi_scanner && !platform::iequals(values.friendly_name, UnitName())) continue;
    const int match = MatchHardwareId(device);
    if (match == 0 || !device.status_known || !device.started) continue;
    if (match == 2) m_bAltModel = true;
    if (status != nullptr) *status = 1;
    // This second read fills the three paths and leaves the friendly name from the first read
    // alone. A unit whose paths stay missing still counts as installed, with those strings empty.
    ReadWithRetries(key_path, values, false, true);
    m_strDsPath = values.ds_path;
    m_strInprocClsid = values.inproc_clsid;
    m_strHalClsid = values.hal_clsid;
    m_strUnitFriendlyName = values.friendly_name;
    break;
  }
  return S_OK;
}

// Unlike IsInstalled, this does not ask whether the node is started, so units that are installed
// but detached are listed too. The name is reset first and stays empty when no unit qualifies.
void CJL4MRVHAL::PutListInFriendlyName() {
  m_bstrFriendlyName.reset();
  std::optional<std::vector<ImagingDevice>> devices = m_lister();
  if (!devices) return;
  std::string list;
  for (const ImagingDevice& device : *devices) {
    if (device.driver_key.empty() || MatchHardwareId(device) == 0) continue;
    const std::string key_path = DriverKeyPath(device.driver_key);
    DriverKeyValues values;
    if (!ReadWithRetries(key_path, values, true, true)) continue;
    // A further unit, named "%s #%i" by the device's installation.
    if (values.friendly_name.find('#') != std::string::npos) {
      SeedUnitProfile(values.friendly_name, m_strModelName, key_path);
    }
    if (!list.empty()) list += ':';
    list += values.friendly_name;
  }
  if (list.empty()) return;
  std::optional<platform::Bstr> joined = platform::Bstr::from_utf8(list);
  if (joined) m_bstrFriendlyName = std::move(*joined);
}
