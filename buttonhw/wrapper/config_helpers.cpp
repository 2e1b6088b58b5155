// Shared pieces of the wrapper's negotiation.
#include "buttonhw/wrapper/config_helpers.h"

#include <limits>

#include "buttonhw/wrapper/twain_wrap.h"

using namespace twain;

// Turns TWAIN statuses into go-on-or-stop answers for negotiation steps and wraps one-value
// capability calls on the session, with SetBool going through SetOne. Row sizes are worked out
// here as well.
StepResult UnlessBummer(TwStatus status) {
  if (status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
  return std::nullopt;
}

StepResult UnlessMapped(CTWAINwrap& wrap, TwStatus status) {
  _JLSTATUS mapped = wrap.MapTWAINStatus(status);
  if (mapped != JLHARDWARE_STATUS_OK) return mapped;
  return std::nullopt;
}

TwStatus SetOne(CTWAINSession& session, std::uint16_t cap, std::uint16_t item_type, std::int64_t value) {
  return session.SetCapability(cap, item_type, TWON_ONEVALUE, false, CFix32Value::Integer(value));
}

TwStatus SetBool(CTWAINSession& session, std::uint16_t cap, bool value) {
  return SetOne(session, cap, TWTY_BOOL, value ? 1 : 0);
}

std::optional<bool> ReadBool(CTWAINSession& session, std::uint16_t cap, TwStatus* status) {
  auto read = session.GetCapability(cap);
  if (status != nullptr) *status = read.status;
  // A readable capability of another item type also gives nullopt, while `status` still reports
  // the successful read.
  if (!read.ok() || read.value.item_type != TWTY_BOOL) return std::nullopt;
  return read.value.value.value != 0;
}

std::optional<std::int32_t> AlignedRowBytes(std::int64_t bits, std::int64_t pixels) {
  // These limits keep bits * pixels below 2^37, so the 64-bit product cannot overflow.
  if (bits <= 0 || pixels <= 0 || bits > 64 || pixels > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  // 2550 pixels at 24 bits are 61200 bits, 7650 bytes, then 7652.
  std::int64_t bytes = (bits * pixels + 7) / 8;
  bytes = (bytes + 3) / 4 * 4;
  if (bytes > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(bytes);
}
