// Which devices went silent, for the whole process: a device that let a call
// run into its time-out is the same silent device for the object reopened
// after the failure and for a search's own transport. It stays silent until
// a probe finds it answering, so no call waits out another whole time-out on
// it.
#pragma once

#include <cstdint>

namespace oem::device_silence {

// The device did not answer; `time_out` is the device time-out the process
// keeps for it (the one a probe puts back).
void Note(std::int32_t handle, std::uint32_t time_out);
// The device answered: it is not silent any more.
void End(std::int32_t handle);
bool Silent(std::int32_t handle);

// The time-out asked for a silent device, kept until a probe puts it in place.
void Want(std::int32_t handle, std::uint32_t time_out);
std::uint32_t WantedTimeOut(std::int32_t handle);

// Calls asking a silent device: true when this caller may (and must call
// EndAsking). An earlier ask still waiting on the device (a call it stalled
// runs to the device's time-out) does not keep a new one from asking: the
// device may answer again meanwhile. Only while kMostAsking are waiting is a
// new ask refused, so a device that stays stalled holds a bounded number.
inline constexpr std::uint32_t kMostAsking = 8;
bool BeginAsking(std::int32_t handle);
void EndAsking(std::int32_t handle);
// How many asks are waiting on the device.
std::uint32_t Asking(std::int32_t handle);

}  // namespace oem::device_silence
