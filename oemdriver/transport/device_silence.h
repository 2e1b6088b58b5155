// Which devices went silent, for the whole process: a device that let a call
// run into its time-out is the same silent device for the object reopened
// after the failure and for a search's own transport, so neither waits out
// another whole time-out on it.
#pragma once

#include <cstdint>

namespace oem::device_silence {

// The device counts as silent until `until_ms` (monotonic ms).
void Note(std::int32_t handle, std::uint64_t until_ms);
// The device answered: it is not silent any more.
void End(std::int32_t handle);
bool Silent(std::int32_t handle);

}  // namespace oem::device_silence
