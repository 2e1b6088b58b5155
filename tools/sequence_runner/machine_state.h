// What a run may change on the machine, taken before it and after its
// rollback, so the console says "not as it was before" only when the two
// differ, and says what differs: the drive's files by their bytes (but the
// logs, the rollback script and the uninstall room, which a rollback makes
// again as the disk allows), every registry key and value, and the device
// nodes with their drivers.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sequence_runner {

struct MachineState {
  std::map<std::string, std::string> entries;  // "file ...", "key ...", "node ..." -> what it holds
};

MachineState take_machine_state();

// One line each: "+ entry", "- entry" or "changed entry".
std::vector<std::string> state_differences(const MachineState& before, const MachineState& after);

}  // namespace sequence_runner
