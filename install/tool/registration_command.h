// How a listed file is registered or unregistered by its type: the program,
// its arguments and its working folder. Programs run from an argument vector
// with their path given apart, so a path with blanks never runs anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

struct RegistrationCommand {
  std::string program;  // Windows path
  std::vector<std::string> arguments;
  std::string working_folder;
};

// "Service", "ServiceRegOnly", "Server", "COMDLL", "64COMDLL", "32COMDLL";
// nullopt for an empty, special or unknown type (compared exactly).
std::optional<RegistrationCommand> RegistrationCommandFor(std::string_view type, std::string_view dest_path,
                                                          bool install);

bool IsServiceType(std::string_view type);
// "HALService", "TWAINDS", "TWAINDLL": per-device copies are refreshed.
bool IsSpecialType(std::string_view type);

// The service a "Service" entry installs: the destination's name without its
// extension; "" when there is no backslash or no "." after it, or the name
// before the "." is empty.
std::string ServiceNameOf(std::string_view dest_path);

}  // namespace installer
