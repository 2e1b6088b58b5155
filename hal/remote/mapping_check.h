// Whose shared memory a client may name. The HAL opens the mappings a client
// names and writes scanner data into them; a client may only name its own,
// so it can't steer the HAL's writes into another user's memory.
#pragma once

#include <cstdint>

#include "hal/interface/mrvhal.h"

namespace hal {

// True when the mapping `name` may be opened for the caller of the current
// call: an in-process or root caller, a name no mapping has (the HAL then
// fails as usual), or a mapping the caller's own user created.
bool MappingIsCallers(BSTR name);

// For control 20 (ALLOCATEVBUFF): the same for the mapping its Parameters
// XML names; true when the XML names none (the HAL refuses it itself).
bool ControlNamesCallersMapping(std::int32_t lCC, BSTR strXMLIn);

}  // namespace hal
