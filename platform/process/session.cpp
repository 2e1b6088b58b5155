// The running process's session id.
#include "platform/process/session.h"

#include <cerrno>
#include <cstdlib>

namespace platform {

SessionId current_session_id() {
  const char* value = std::getenv(kSessionEnvironmentVariable);
  if (value == nullptr || *value == '\0') return kDefaultUserSession;
  char* end = nullptr;
  errno = 0;
  unsigned long id = std::strtoul(value, &end, 10);
  if (errno != 0 || *end != '\0' || id >= kNoSession) return kDefaultUserSession;
  return static_cast<SessionId>(id);
}

}  // namespace platform
