// Session monikers of class objects.
#include "platform/com/remote/session_moniker.h"

#include <charconv>
#include <string>

#include "platform/com/remote/local_activation.h"
#include "platform/text/case_fold.h"

namespace platform::remote {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Cuts the name at its first '!'. For "session:2!CLSID:{...}" the session part is "2" and the
// target is "!CLSID:{...}"; the target keeps its '!' because kClsid begins with one.
std::optional<SessionMonikerName> parse_session_moniker(std::string_view display_name) {
  constexpr std::string_view kSession = "Session:";
  constexpr std::string_view kClsid = "!clsid:";
  if (!starts_with_ignoring_case(display_name, kSession)) return std::nullopt;
  std::string_view rest = display_name.substr(kSession.size());
  std::size_t bang = rest.find('!');
  if (bang == std::string_view::npos) return std::nullopt;
  std::string_view session = rest.substr(0, bang);
  std::string_view target = rest.substr(bang);
  if (!starts_with_ignoring_case(target, kClsid)) return std::nullopt;
  std::string_view clsid_text = target.substr(kClsid.size());

  SessionMonikerName name;
  if (!iequals(session, "Console")) {
    SessionId id = 0;
    auto [end, error] = std::from_chars(session.data(), session.data() + session.size(), id);
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "2x". A number too large for SessionId comes back as an error, and kNoSession is refused
    // even when spelled out.
    if (session.empty() || error != std::errc() || end != session.data() + session.size() || id == kNoSession)
      return std::nullopt;
    name.session = id;
  }
  // parse_guid gets the braced form either way; text that opens with '{' goes in unchanged, so an
  // unclosed brace is left for it to judge.
  std::optional<GUID> clsid =
      clsid_text.starts_with('{') ? parse_guid(clsid_text) : parse_guid("{" + std::string(clsid_text) + "}");
  if (!clsid) return std::nullopt;
  name.clsid = *clsid;
  return name;
}

HRESULT create_instance_from_session_moniker(std::string_view display_name, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  std::optional<SessionMonikerName> name = parse_session_moniker(display_name);
  if (!name) return MK_E_SYNTAX;
  // value_or evaluates its argument first, so the console session is looked up even for a numbered
  // name.
  SessionId session = name->session.value_or(console_user_session());
  return create_instance_in_session(session, name->clsid, iid, object);
}

}  // namespace platform::remote
