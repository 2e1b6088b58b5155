// The running process's session id and the machine's console session.
#include "platform/process/session.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <string>

#include "platform/machine/machine_db.h"
#include "platform/machine/machine_root.h"
#include "platform/process/environment.h"
#include "platform/process/machine_settings.h"

namespace platform {

namespace {

// Finds the session a process runs in from an environment variable, and keeps the console's
// session and logon state as text in the machine settings. Ids from either source go through
// parse_session, but each caller picks its own fallback for text that doesn't parse. The overloads
// without a database open the current machine root's for that one call and forward to the overload
// that takes one.
constexpr const char* kConsoleSessionSetting = "ActiveConsoleSession";
constexpr const char* kConsoleUserSetting = "ConsoleUserLoggedOn";

// Accepts plain decimal digits only. The digit check comes first because strtoull would also take
// leading blanks and a sign. The limit is inclusive: "4294967295" gives kNoSession, which callers
// must handle, while "4294967296" gives nullopt.
std::optional<SessionId> parse_session(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  // strtoull sets errno on overflow but doesn't clear it on success, so a stale value would reject
  // a good id.
  errno = 0;
  unsigned long long id = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || id > kNoSession) return std::nullopt;
  return static_cast<SessionId>(id);
}

}  // namespace

SessionId current_session_id() {
  std::optional<std::string> value = get_environment_variable(kSessionEnvironmentVariable);
  if (!value) return kDefaultUserSession;
  std::optional<SessionId> id = parse_session(*value);
  // A process always runs in some session; a garbled value gives the default.
  if (!id || *id == kNoSession) return kDefaultUserSession;
  return *id;
}

SessionId session_of_process(std::uint32_t pid) {
  if (pid == 0) return kNoSession;
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!file) return kNoSession;
  std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.eof() && file.fail()) return kNoSession;
  if (environment.empty()) return kNoSession;  // unreadable, or a process already gone
  // With the "=" in the prefix, a variable whose longer name merely starts the same way doesn't
  // match.
  const std::string prefix = std::string(kSessionEnvironmentVariable) + "=";
  std::size_t start = 0;
  while (start < environment.size()) {
    std::size_t end = environment.find('\0', start);
    // The last entry may lack its terminating NUL; it then runs to the end of the block.
    if (end == std::string::npos) end = environment.size();
    std::string_view entry(environment.data() + start, end - start);
    if (entry.starts_with(prefix)) {
      std::optional<SessionId> id = parse_session(std::string(entry.substr(prefix.size())));
      return id && *id != kNoSession ? *id : kDefaultUserSession;
    }
    start = end + 1;
  }
  // A readable environment without the variable means the default session; kNoSession is kept for
  // one that can't be read.
  return kDefaultUserSession;
}

SessionId active_console_session(MachineDb& db) {
  std::optional<std::string> value = read_machine_setting(db, kConsoleSessionSetting);
  if (!value) return kDefaultUserSession;
  // Unlike a missing setting, one that doesn't parse counts as nobody at the console.
  return parse_session(*value).value_or(kNoSession);
}

SessionId active_console_session() {
  MachineDb db(MachineRoot::current());
  return active_console_session(db);
}

void set_active_console_session(MachineDb& db, SessionId session) {
  // kNoSession is stored as "4294967295", which parse_session reads back as kNoSession.
  write_machine_setting(db, kConsoleSessionSetting, std::to_string(session));
}

void set_active_console_session(SessionId session) {
  MachineDb db(MachineRoot::current());
  set_active_console_session(db, session);
}

bool console_user_logged_on(MachineDb& db) {
  return read_machine_setting(db, kConsoleUserSetting).value_or("1") != "0";
}

void set_console_user_logged_on(MachineDb& db, bool logged_on) {
  write_machine_setting(db, kConsoleUserSetting, logged_on ? "1" : "0");
}

SessionId console_user_session(MachineDb& db) {
  SessionId console = active_console_session(db);
  if (console == kNoSession || !console_user_logged_on(db)) return kNoSession;
  return console;
}

SessionId console_user_session() {
  MachineDb db(MachineRoot::current());
  return console_user_session(db);
}

}  // namespace platform
