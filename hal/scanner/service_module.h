// The HAL process's bookkeeping over all its scanner objects: the client
// list, the registrations that pause the background poll, the background
// object and the busy flag. One per process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hal/scanner/busy_flag.h"
#include "hal/scanner/scanner_parent.h"

namespace hal {

class CMRVHALScannerBase;

// The session notice of a console connect.
inline constexpr std::uint32_t kWtsConsoleConnect = 1;

// The device this HAL process serves, as its scanner objects are made with.
struct ScannerSettings {
  std::string symbolic_name;
  std::string lld_name = "DUNE9XK.dll";
  std::string firmware_updater;
};

class CMRVHALServiceModule : public IHALScannerParent {
 public:
  explicit CMRVHALServiceModule(ScannerSettings settings);
  virtual ~CMRVHALServiceModule();
  CMRVHALServiceModule(const CMRVHALServiceModule&) = delete;
  CMRVHALServiceModule& operator=(const CMRVHALServiceModule&) = delete;

  // The module holds no client object of its own to tear down.
  void Teardown() override {}
  // Destroys every client object whose process has ended (pid 0 counts as
  // alive), with its registrations.
  void ReapOrphanedScanners() override;
  // Reaps, then pauses the poll for `scanner` if it is still on the list.
  void AddScannerRegistration(CMRVHALScannerBase* scanner, std::int32_t pid) override;
  void RemoveScannerRegistration(CMRVHALScannerBase* scanner) override;

  void AddScanner(CMRVHALScannerBase* scanner);
  void RemoveScanner(CMRVHALScannerBase* scanner);
  // Polls again unless a registration is in the console session.
  void UpdateBackgroundPolling();
  // A device, power or session notice to the background object (console
  // connects also re-decide its polling), then to every client object.
  void NotifyAllLLDs(std::uint32_t dwEventType);
  void SetBackgroundScanner(std::unique_ptr<CMRVHALScannerBase> scanner);
  CMRVHALScannerBase* GetBackgroundScanner() const { return m_pBackground.get(); }

  // The list lock, for a caller that must hold it across a teardown.
  std::recursive_mutex& ListLock() { return m_csList; }
  BusyFlag& Busy() { return m_Busy; }
  const ScannerSettings& Settings() const { return m_Settings; }
  std::size_t ClientCount();
  std::size_t RegistrationCount();

 private:
  const ScannerSettings m_Settings;
  std::recursive_mutex m_csList;  // taken before m_csRegistration wherever both are held
  std::vector<CMRVHALScannerBase*> m_vecScanners;
  std::recursive_mutex m_csRegistration;
  std::vector<CMRVHALScannerBase*> m_vecRegistrations;
  std::map<CMRVHALScannerBase*, std::int32_t> m_mapRegistrationPids;
  std::map<CMRVHALScannerBase*, std::uint32_t> m_mapRegistrationSessions;
  std::unique_ptr<CMRVHALScannerBase> m_pBackground;
  BusyFlag m_Busy;
};

}  // namespace hal
