// Client bookkeeping of the HAL process: reaping, registrations, polling.
#include "hal/scanner/service_module.h"

#include <algorithm>

#include "hal/scanner/scanner_base.h"
#include "platform/process/liveness.h"
#include "platform/com/remote/call_context.h"
#include "platform/process/session.h"

namespace hal {

// Tracks client scanners by plain pointers it does not own, and owns only the background scanner.
// Adding a registration switches the background poll off; removing one re-decides it, and polling
// resumes once no registration belongs to the console session. Reaping goes through the same
// removal methods, so an ended client also lets go of the poll. Both locks are recursive because
// these methods call one another while holding them.
CMRVHALServiceModule::CMRVHALServiceModule(ScannerSettings settings) : m_Settings(std::move(settings)) {}

// m_Busy is declared after m_pBackground and would be destroyed first, yet a scanner's destructor
// can still use its busy flag. Resetting here ends the background object while the flag exists.
CMRVHALServiceModule::~CMRVHALServiceModule() { m_pBackground.reset(); }

// Each removal changes the vector being walked, so the scan breaks off and starts again until a
// full pass finds no ended client. With A and C ended out of A, B and C, pass one removes A, pass
// two C, and pass three stops the loop.
void CMRVHALServiceModule::ReapOrphanedScanners() {
  std::lock_guard list(m_csList);
  bool removed = true;
  while (removed) {
    removed = false;
    for (CMRVHALScannerBase* scanner : m_vecScanners) {
      const std::int32_t pid = scanner->GetClientProcessId();
      if (platform::is_process_alive(static_cast<platform::ProcessId>(pid))) continue;
      {
        std::lock_guard registration(m_csRegistration);
        // Matches by PID, so registrations of the client's other objects go too. The loop ends
        // because RemoveScannerRegistration erases the map entry it was given.
        for (;;) {
          auto found = std::find_if(m_mapRegistrationPids.begin(), m_mapRegistrationPids.end(),
                                    [&](const auto& entry) { return entry.second == pid; });
          if (found == m_mapRegistrationPids.end()) break;
          RemoveScannerRegistration(found->first);
        }
      }
      IHALScannerParent* parent = scanner->GetParent();
      // Teardown may destroy the scanner, so its PID and parent are read beforehand. RemoveScanner
      // then only compares the pointer and does not dereference it.
      if (parent != nullptr && parent != this) parent->Teardown();
      // Whatever the owner did, the ended client leaves the list.
      RemoveScanner(scanner);
      removed = true;
      break;
    }
  }
}

void CMRVHALServiceModule::AddScannerRegistration(CMRVHALScannerBase* scanner, std::int32_t pid) {
  // Only an object still on the list registers, decided under the list lock
  // the removals take: one taken off before (its client died before this
  // call was served and the reaping here took it, or its connection ended
  // meanwhile) would leave a registration nothing removes, and the poll
  // paused until the process ends.
  std::lock_guard list(m_csList);
  // Has to precede the search below, as it may take this very scanner off the list.
  ReapOrphanedScanners();
  if (std::find(m_vecScanners.begin(), m_vecScanners.end(), scanner) == m_vecScanners.end()) return;
  std::lock_guard registration(m_csRegistration);
  // A second registration changes nothing; the PID and session of the first stay.
  if (std::find(m_vecRegistrations.begin(), m_vecRegistrations.end(), scanner) != m_vecRegistrations.end()) return;
  m_vecRegistrations.push_back(scanner);
  m_mapRegistrationPids[scanner] = pid;
  m_mapRegistrationSessions[scanner] = platform::caller_session();  // the registering client's own
  if (m_pBackground) m_pBackground->SetPollEnable(false);
}

// The vector and both maps change together under the lock. Polling is re-decided even if the
// scanner was not registered.
void CMRVHALServiceModule::RemoveScannerRegistration(CMRVHALScannerBase* scanner) {
  {
    std::lock_guard registration(m_csRegistration);
    auto found = std::find(m_vecRegistrations.begin(), m_vecRegistrations.end(), scanner);
    if (found != m_vecRegistrations.end()) {
      m_vecRegistrations.erase(found);
      m_mapRegistrationPids.erase(scanner);
      m_mapRegistrationSessions.erase(scanner);
    }
  }
  UpdateBackgroundPolling();
}

void CMRVHALServiceModule::AddScanner(CMRVHALScannerBase* scanner) {
  std::lock_guard list(m_csList);
  m_vecScanners.push_back(scanner);
}

void CMRVHALServiceModule::RemoveScanner(CMRVHALScannerBase* scanner) {
  {
    std::lock_guard list(m_csList);
    auto found = std::find(m_vecScanners.begin(), m_vecScanners.end(), scanner);
    if (found != m_vecScanners.end()) m_vecScanners.erase(found);
  }
  RemoveScannerRegistration(scanner);
}

// Only ever switches polling on. With registrations in sessions 2 and 3 and the console in 1 it
// resumes; one in session 1 leaves the poll as it is. No registrations also means resume.
void CMRVHALServiceModule::UpdateBackgroundPolling() {
  if (!m_pBackground) return;
  std::lock_guard registration(m_csRegistration);
  const std::uint32_t console = platform::active_console_session();
  const bool held = std::any_of(m_mapRegistrationSessions.begin(), m_mapRegistrationSessions.end(),
                                [&](const auto& entry) { return entry.second == console; });
  if (!held) m_pBackground->SetPollEnable(true);
}

void CMRVHALServiceModule::NotifyAllLLDs(std::uint32_t dwEventType) {
  if (m_pBackground) {
    m_pBackground->SessionStateChanged(dwEventType);
    // A console switch can leave the remaining registrations outside the console session, with no
    // removal to trigger the check.
    if (dwEventType == kWtsConsoleConnect) UpdateBackgroundPolling();
  }
  std::lock_guard list(m_csList);
  // The list lock is held throughout, so other threads cannot change the list meanwhile. Results
  // are ignored, and one failure does not keep the notice from the rest.
  for (CMRVHALScannerBase* scanner : m_vecScanners) scanner->SessionStateChanged(dwEventType);
}

void CMRVHALServiceModule::SetBackgroundScanner(std::unique_ptr<CMRVHALScannerBase> scanner) {
  m_pBackground = std::move(scanner);
}

std::size_t CMRVHALServiceModule::ClientCount() {
  std::lock_guard list(m_csList);
  return m_vecScanners.size();
}

std::size_t CMRVHALServiceModule::RegistrationCount() {
  std::lock_guard registration(m_csRegistration);
  return m_vecRegistrations.size();
}

}  // namespace hal
