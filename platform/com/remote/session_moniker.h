// The session moniker of a class object: a display name such as
// "Session:Console!clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B" names the
// class's per-user server in the console session (or in a numbered one).
// Parsing the name, binding it to the class object and creating an object
// happen in one call here; the class object never crosses.
#pragma once

#include <optional>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/process/session.h"

namespace platform::remote {

struct SessionMonikerName {
  std::optional<SessionId> session;  // nullopt: the console's
  CLSID clsid;
};

// "Session:Console!clsid:<guid>" or "Session:<decimal id>!clsid:<guid>",
// the words in any case, the GUID with or without braces; nullopt otherwise.
std::optional<SessionMonikerName> parse_session_moniker(std::string_view display_name);

// A new object of the named class as `iid`: MK_E_SYNTAX for a name of
// another shape, else as create_instance_in_session for the named session.
HRESULT create_instance_from_session_moniker(std::string_view display_name, const IID& iid, void** object);

}  // namespace platform::remote
