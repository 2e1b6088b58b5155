// The control commands' table.
#include "emulator/core/control_commands.h"

#include <array>
#include <cstdio>

namespace emulator {

namespace {

// Holds the control commands as text and serves both to recognise a verb and to print the help. A
// verb with several forms, such as "fault" or "profile", has one row for each. The rows describe
// arguments but do not check them; parsing is done by the branches of Bus::control_locked. The two
// must therefore change together: a branch without a row is never reached, because the verb is
// refused first, and a row without a branch ends in the same "unknown command" error.
constexpr std::array kCommands = {
    ControlCommand{"list", "", "attached and detached devices"},
    ControlCommand{"add", "VID PID SERIAL|- [mute]", "a new device (attached)"},
    ControlCommand{"attach", "H", "plug in"},
    ControlCommand{"detach", "H", "pull out"},
    ControlCommand{"button", "H INDEX [long]", "press a button (latched until read)"},
    ControlCommand{"paper", "H SHEETS", "the tray holds that many synthetic sheets"},
    ControlCommand{"load", "H FOLDER | H synthetic N", "add a sheet per page image of the folder, or N synthetic"},
    ControlCommand{"refill", "H FOLDER", "the same in place of the tray (kept when it fails)"},
    ControlCommand{"tray", "H [clear]", "list (or empty) the tray, top sheet first"},
    ControlCommand{"fault", "H jam|multifeed|skew|cover LINE [force] [sheet N]",
                   "the next sheet picked (or the N-th from now) meets it at that raw line"},
    ControlCommand{"fault", "H pick-jam|calibration|nvm-write|unit-attention|eop-sense|eop-mark", "a fault of its own"},
    ControlCommand{"fault", "H bad-sense OP", "the next OP answers with a deferred (71h) sense"},
    ControlCommand{"lamp", "H on|off [WARM-UP-MS]", "the lamp, warming up for that long"},
    ControlCommand{"profile", "H planar|interleaved", "colour lines of the next scans"},
    ControlCommand{"profile", "H inquiry BYTE VALUE", "one INQUIRY byte (a profile of another model)"},
    ControlCommand{"profile", "H shading on|off", "shading calibration needed before scans"},
    ControlCommand{"pace", "H PAGES-A-MINUTE", "scan at a real scanner's pace (0: memory speed)"},
    ControlCommand{"firmware", "H busy POLLS", "the next ready polls of a download answer busy"},
    ControlCommand{"trace", "H [clear]", "the decoded command trace"},
    ControlCommand{"cover", "H open|closed", "the feeder cover"},
    ControlCommand{"fail", "KIND H|any K [TIMES]", "the K-th call of that kind fails"},
    ControlCommand{"hang", "KIND H|any K [TIMES]", "the K-th call of that kind blocks for the device time-out"},
    ControlCommand{"expire", "H", "hung calls on H time out now"},
    ControlCommand{"info", "H STATUS [ADDR|-] [TIMES] [COUNT1]",
                   "force the information record (0 not ready, 2 abort, COUNT1: short/oversize)"},
    ControlCommand{"sense", "H OP KEY ASC [BYTE3] [TIMES]",
                   "force a CHECK CONDITION (OP: 0xNN, read.0xNN, send.0xNN or any)"},
    ControlCommand{"clear-faults", "", "drop every injected fault"},
    ControlCommand{"state", "H", "key=value lines (power_off: minutes in NVM)"},
    ControlCommand{"wait-blocked", "H MS", "wait until a call on H is hung"},
    ControlCommand{"hung-calls", "H PID", "how many calls of that process ever hung on H"},
    ControlCommand{"hold", "H OPCODE [TYPE]",
                   "the next command of that opcode (of a READ(10)/SEND(10), of that data type) waits until let go"},
    ControlCommand{"wait-held", "H MS", "wait until a command on H is held"},
    ControlCommand{"let-go", "H", "a held command runs now (a hold set meanwhile stays for the next)"},
};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run and the
// caller owns nothing.
std::span<const ControlCommand> ControlCommands() { return kCommands; }

// Compares the verb alone, exactly and with case: "fault" matches at its first row, while "Fault"
// and an empty verb match none.
bool IsControlCommand(std::string_view verb) {
  for (const ControlCommand& command : kCommands) {
    if (verb == command.verb) return true;
  }
  return false;
}

// Gives two lines for each row in table order, the form and then its meaning indented further, so
// a verb with three rows is listed three times.
std::string ControlCommandsUsage() {
  std::string usage;
  for (const ControlCommand& command : kCommands) {
    // The space is added only when arguments follow, so "list" has none trailing. A command
    // without arguments needs "" in its row, not a null pointer, because the first character is
    // read here. Starting from a std::string makes each + join text.
    std::string form = std::string(command.verb) + (*command.arguments != '\0' ? " " : "") + command.arguments;
    usage += "  " + form + "\n      " + command.what + "\n";
  }
  return usage;
}

}  // namespace emulator
