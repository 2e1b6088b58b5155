// Small pieces the wrapper's negotiation steps share: how a step's answer
// ends a negotiation, and the sizes derived from a description.
#pragma once

#include <cstdint>
#include <optional>

#include "buttonhw/records/jl_scan_records.h"
#include "buttonhw/session/twain_session.h"

class CTWAINwrap;

// A step's answer: nullopt goes on, a status ends the negotiation with it.
using StepResult = std::optional<_JLSTATUS>;

// Only a bummer ends it (with JLHARDWARE_STATUS_FAIL).
StepResult UnlessBummer(TwStatus status);
// Any mapped status but OK ends it.
StepResult UnlessMapped(CTWAINwrap& wrap, TwStatus status);

// A one-value set of a plain number.
TwStatus SetOne(CTWAINSession& session, std::uint16_t cap, std::uint16_t item_type, std::int64_t value);
TwStatus SetBool(CTWAINSession& session, std::uint16_t cap, bool value);

// The current value of a Boolean capability, when it reads as one.
std::optional<bool> ReadBool(CTWAINSession& session, std::uint16_t cap, TwStatus* status = nullptr);

// Bytes of a row of `pixels` at `bits` per pixel, rounded up to a multiple
// of 4; nullopt when it does not fit a positive 32-bit number.
std::optional<std::int32_t> AlignedRowBytes(std::int64_t bits, std::int64_t pixels);

// The duplex state the source holds, into `info` (also read at each page).
_JLSTATUS ReadDuplexStateOf(CTWAINwrap& wrap, CTWAINSession& session, _JLSCANINFO& info);
