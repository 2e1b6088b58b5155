// The hand-written proxy and stub of IMRVHAL between a client and the HAL
// process. Every call crosses whole: a null BSTR stays apart from an empty
// one, pvBufOut goes in with its type and comes back with the HAL's answer,
// and which pointers were null crosses too, so the HAL answers a null
// pointer as it does in one process. A variant of a type the interface does
// not carry is refused by the proxy (DISP_E_BADVARTYPE) before anything is sent.
//
// The stub checks the process ids a client states (LockScanner's lPID,
// controls 33 and 35) against the connection's peer and refuses another
// process's id with E_INVALIDARG: a client can't act in another's name.
// The mappings a client names for Read and control 20 must be its own
// user's (E_ACCESSDENIED): the HAL writes into them.
#pragma once

namespace hal {

// Registers the pair in this process (clients and the HAL both call it).
void register_imrvhal_marshaler();

}  // namespace hal
