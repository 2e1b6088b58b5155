// A registry key copied with all its values and subkeys.
#pragma once

#include "platform/registry/registry_key.h"

namespace custom_actions {

// Copies every value of `source` (name, type and data) and, recursively,
// every subkey into `destination`. Nothing in the destination is deleted;
// values of the same name are overwritten. A value or subkey that can't be
// read or written is skipped.
void CopyRegistryTree(const platform::RegistryKey& destination, const platform::RegistryKey& source);

}  // namespace custom_actions
