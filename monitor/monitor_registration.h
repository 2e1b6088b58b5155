// The monitor program's registration switches: its AppID (script 101), the
// empty class DUNE9XMonitorObj (script 102), its type library (not with
// "-Service") and, with "-Service", the service "DUNE9XMonitor"; and their
// removal. Failures are written to the trace log
// and standard error and returned: the installer runs these switches hidden
// and waits for them, so nothing may wait for a person.
//
// The service runs as LocalSystem without access to the desktop
// (SERVICE_WIN32_OWN_PROCESS alone), and only SYSTEM and the administrators
// may launch or call its class.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/type_library.h"

namespace monitor {

inline constexpr platform::GUID APPID_DUNE9XMonitor = platform::guid("{957E994C-F470-4F15-92EC-31F1F256C6E3}");
inline constexpr platform::CLSID CLSID_DUNE9XMonitorObj = platform::guid("{508B5BA5-D4B1-4917-B3C9-B433FF2897D0}");
inline constexpr platform::IID IID_IDUNE9XMonitorObj = platform::guid("{782BB7C2-DCDA-4C2A-9D64-EB312F731FF1}");
inline constexpr platform::GUID LIBID_DUNE9XMonitorLib = platform::guid("{E9889D2E-963F-42C1-9726-A479BDAC7472}");

enum class MonitorSwitch { kNone, kRegServer, kUnregServer, kRegServerPerUser, kUnregServerPerUser, kService };

// The first switch after '-' or '/' among the arguments, in any case.
MonitorSwitch ParseSwitches(std::span<const std::string> arguments);

struct RegistrationTarget {
  std::string module;     // the program's Windows path
  bool per_user = false;  // HKCR keys go to the user's Software\Classes
};

// Removes an installed service of the name, runs script 101, drops
// LocalService; with bService sets LocalService and the launch and access
// permission and installs the service.
platform::HRESULT RegisterAppId(bool bService, const RegistrationTarget& target);
// The service with automatic start; true also when it is installed already.
bool Install(const RegistrationTarget& target);
platform::HRESULT UnregisterAppId(const RegistrationTarget& target);
// The class (script 102) and, when asked, the type library DUNE9XMonitorLib
// the program carries; and their removal.
platform::HRESULT RegisterServer(const RegistrationTarget& target, bool bRegTypeLib);
platform::HRESULT UnregisterServer(const RegistrationTarget& target, bool bUnRegTypeLib);
// DUNE9XMonitorLib 1.0 in the program `module`, under its own bitness.
platform::TypeLibraryRegistration MonitorTypeLibrary(const std::string& module);

// Runs a switch; the HRESULT is the program's exit code.
platform::HRESULT RunRegistrationSwitch(MonitorSwitch command, const std::string& module);

// HKCR\AppID\{APPID} holds LocalService: the program runs as the service.
bool RegisteredAsService();

}  // namespace monitor
