// What the system's own programs share: their bitness from the folder they
// run from, and a failure said (unless silenced) and returned.
#pragma once

#include <string>

namespace system_programs {

// A copy in the 32-bit system folder runs as a 32-bit program.
void TakeBitnessFromFolder();

// Prints `message` to standard error unless `silent`; returns `exit_code`.
int Fail(bool silent, int exit_code, const std::string& message);

}  // namespace system_programs
