// The state files through which one custom action hands a decision to a
// later one of the same installation: DRVCFG.WO and KEEPPROFILES.KP in the
// temporary install folder, and the reboot marker MRVDRVReboot.txt.
#pragma once

#include <cstdint>
#include <string>

#include "platform/installer/msi_handle.h"

namespace custom_actions {

// Properties are read into buffers of this many characters.
inline constexpr std::uint32_t kStatePropertyChars = 255;

// DRVCFG and ShortName into DRVCFG.WO, unless REMOVE is set.
void SaveWIAOnlyProperty(const std::string& folder, platform::MsiHandle session);
// True when DRVCFG.WO holds a model and a number from 0 to 15. A model that
// is no plain name (it would lead a registry or folder path elsewhere) is
// refused as well.
bool ReadWIAOnlyProperty(std::string& model, std::uint32_t& number);

// Whether the button application's profiles are kept, into KEEPPROFILES.KP.
void SaveKeepProfiles(const std::string& folder, platform::MsiHandle session);
// The number in KEEPPROFILES.KP; 0 when there is none.
std::uint32_t ReadKeepProfiles();

// Writes the reboot marker (flag set) or deletes it (clear).
void SaveRebootRequired(bool flag);
// True when the marker said "1"; the marker is deleted in any case.
bool ReadRebootRequired();

// MsiGetProperty into a buffer of `capacity` characters: 0 and the text, or
// the installer's error (234 when the value does not fit).
std::uint32_t GetProperty(platform::MsiHandle session, const char* name, std::uint32_t capacity, std::string& value);

}  // namespace custom_actions
