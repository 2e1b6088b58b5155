// The session's capability operations: one exchange of a container with
// the source, the container always freed, its contents checked against its
// block before they are read.
#include <cstring>

#include "buttonhw/session/twain_session.h"
#include "buttonhw/session/twain_units.h"
#include "platform/memory/global_memory.h"

using namespace twain;

// Carries capability requests to the source and turns each answer into a checked value. Reads go
// through AskAndDecode, which asks, then passes the locked container and its type to a decoder;
// writes encode a byte block first and send it in one container. Reading works from state 4 up,
// writing in state 4 alone. The container type travels beside the handle in the answer, because
// the decoders need it to know the block's layout.
struct CTWAINSession::CapabilityAnswer {
  std::uint16_t con_type = 0;
  platform::GlobalBlock container;
};

TwStatus CTWAINSession::AskCapability(std::uint16_t cap, std::uint16_t msg, CapabilityAnswer& answer) {
  if (m_state < 4) return kTwSeqError;
  TW_CAPABILITY request{cap, TWON_DONTCARE16, nullptr};
  SourceAnswer asked = CallSource(DG_CONTROL, DAT_CAPABILITY, msg, &request, sizeof request);
  // Whatever the answer, a container handed over is ours to free.
  answer.container = platform::GlobalBlock(request.hContainer);
  answer.con_type = request.ConType;
  TwStatus status = StatusOf(asked);
  if (status != kTwOk) return status;
  // Success without a container becomes an error, so on kTwOk the caller has one to lock.
  if (!answer.container) return kTwBummer;
  return kTwOk;
}

TwStatus CTWAINSession::SendContainer(std::uint16_t cap, std::uint16_t con_type, std::span<const std::byte> block) {
  platform::GlobalBlock container = platform::GlobalBlock::allocate(block.size());
  if (!container) return kTwLowMemory;
  {
    // The inner scope ends this lock before the source is handed the container.
    platform::GlobalLock lock(container.get());
    if (!lock.locked()) return kTwLowMemory;
    std::memcpy(lock.bytes().data(), block.data(), block.size());
  }
  TW_CAPABILITY request{cap, con_type, container.get()};
  SourceAnswer answer = CallSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request, sizeof request);
  // A source still inside the call may yet read the container: it stays.
  if (answer.timed_out) container.release();
  return StatusOf(answer);
}

namespace {

// Runs `decode` over the locked bytes of an answer's container.
template <typename Decode>
auto DecodeContainer(const platform::GlobalBlock& container, Decode&& decode) -> decltype(decode(std::span<const std::byte>{})) {
  // The lock lasts until the return and the span is no use after it, so `decode` must copy out
  // whatever its result keeps.
  platform::GlobalLock lock(container.get());
  using Result = decltype(decode(std::span<const std::byte>{}));
  if (!lock.locked()) return Result::failed(kTwLowMemory);
  return decode(std::span<const std::byte>(lock.bytes()));
}

}  // namespace

template <typename Decoded>
TwResult<Decoded> CTWAINSession::AskAndDecode(std::uint16_t cap, std::uint16_t msg,
                                              TwResult<Decoded> (*decode)(std::uint16_t, std::span<const std::byte>)) {
  CapabilityAnswer answer;
  TwStatus status = AskCapability(cap, msg, answer);
  if (status != kTwOk) return TwResult<Decoded>::failed(status);
  return DecodeContainer(answer.container,
                         [&](std::span<const std::byte> block) { return decode(answer.con_type, block); });
}

TwResult<CapabilityValue> CTWAINSession::GetCapability(std::uint16_t cap) {
  auto current = AskAndDecode(cap, MSG_GETCURRENT, DecodeCurrentValue);
  if (current.ok()) {
    current.value.value = ValueFromSource(cap, current.value.item_type, current.value.value, m_units);
  }
  return current;
}

// The value is converted and encoded before anything is sent, so a type or container that cannot
// be encoded never reaches the source.
TwStatus CTWAINSession::SetCapability(std::uint16_t cap, std::uint16_t item_type, std::uint16_t con_type, bool empty,
                                      CFix32Value value) {
  if (m_state != 4) return kTwSeqError;
  auto block = EncodeValueContainer(con_type, item_type, empty, ValueToSource(cap, item_type, value, m_units));
  if (!block.ok()) return block.status;
  return SendContainer(cap, con_type, block.value);
}

// Unlike GetCapability, no conversion by m_units happens here: the list carries the values as
// decoded.
TwResult<CapabilityValues> CTWAINSession::GetCapabilityValues(std::uint16_t cap) {
  return AskAndDecode(cap, MSG_GET, DecodeValueList);
}

TwResult<std::vector<bool>> CTWAINSession::GetBooleanValues(std::uint16_t cap) {
  using Result = TwResult<std::vector<bool>>;
  TwResult<BooleanAnswer> decoded = AskAndDecode(cap, MSG_GET, DecodeBooleanValues);
  if (!decoded.ok()) return Result::failed(decoded.status);
  std::vector<bool> values = std::move(decoded.value.values);
  if (decoded.value.one_value) {
    // One value: try the other one, keep it when the source takes it, and
    // put the first back. The probe's own answers are not reported.
    bool first = values.front();
    // Outside state 4 this is refused; the reading below then finds the first value again and the
    // list keeps one entry.
    SetCapability(cap, TWTY_BOOL, TWON_ONEVALUE, false, CFix32Value::Integer(first ? 0 : 1));
    auto now = GetCapability(cap);
    // The reading decides, not the status of the set: with true first, reading back 0 gives {true,
    // false}, while a source that kept 1 leaves {true}.
    if (now.ok() && (now.value.value.value != 0) != first) values.push_back(!first);
    // Runs whatever the probe gave, since a failed status does not prove the source kept its
    // value.
    SetCapability(cap, TWTY_BOOL, TWON_ONEVALUE, false, CFix32Value::Integer(first ? 1 : 0));
  }
  return {kTwOk, std::move(values)};
}

TwResult<StringValues> CTWAINSession::GetStringValues(std::uint16_t cap) {
  return AskAndDecode(cap, MSG_GET, DecodeStringValues);
}

TwResult<StringValue> CTWAINSession::GetStringCapability(std::uint16_t cap) {
  return AskAndDecode(cap, MSG_GETCURRENT, DecodeStringValue);
}

// The text goes out as a one-value container; text longer than its item type allows fails in the
// encoder, before anything is allocated.
TwStatus CTWAINSession::SetStringCapability(std::uint16_t cap, std::uint16_t item_type, std::string_view text) {
  if (m_state != 4) return kTwSeqError;
  auto block = EncodeStringContainer(item_type, text);
  if (!block.ok()) return block.status;
  return SendContainer(cap, TWON_ONEVALUE, block.value);
}
