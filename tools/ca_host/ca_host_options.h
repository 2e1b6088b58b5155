// The custom-action host's command line:
//   dune9x-ca-host [--root DIR] [--database FILE] [--phase immediate|deferred|rollback|commit]
//                  [--property NAME=VALUE]... [--properties FILE] [--bits 32|64]
//                  [--message-answer N] LIBRARY ENTRYPOINT
// LIBRARY is a Windows path on the machine ("C:\...") or a host path ("/...").
// A properties file holds one NAME=VALUE a line; later values win.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/bitness.h"
#include "platform/installer/installer_session.h"

namespace ca_host {

struct Options {
  std::string root;  // empty: DUNE9X_ROOT as it is
  std::string database;
  platform::InstallPhase phase = platform::InstallPhase::Immediate;
  std::map<std::string, std::string> properties;
  platform::Bitness bitness = platform::Bitness::X86;  // the custom actions ship as x86
  int message_answer = 1;
  std::string library;
  std::string entry_point;
};

// nullopt with `complaint` set for a bad command line.
std::optional<Options> parse_options(const std::vector<std::string>& words, std::string& complaint);

// What the host prints after the call: the result, the properties that
// changed ("property NAME=VALUE", "property NAME=" when removed), the reboot
// modes set ("mode RebootAtEnd"), and each message ("message 0x0B000000" and
// its fields 1..n, each after a "|").
std::string report(std::uint32_t result, const std::map<std::string, std::string>& before,
                   const platform::InstallerSession& session);

}  // namespace ca_host
