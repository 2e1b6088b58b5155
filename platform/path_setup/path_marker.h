// The one-time extension of this process's Windows "Path", guarded by a marker
// variable. Kept here, once per process, because every module carries its own
// copy of the diagnostics library and must not extend the path again.
#pragma once

#include <string>

namespace platform {

enum class PathPrepend {
  kPrepended,      // folder put in front of "Path", marker set to "true"
  kAlreadyMarked,  // the marker was set already: nothing changed
  kNoPath,         // "Path" is empty: nothing changed
  kFailed,         // a variable could not be set: nothing changed
};

// When the environment variable `marker` is unset: "Path" := folder + ";" +
// "Path", then marker := "true". Serialised within the process, so two
// modules racing here extend the path once. Children inherit both variables.
PathPrepend prepend_to_windows_path_once(const std::string& marker, const std::string& folder);

}  // namespace platform
