// The tool's file work outside BinaryTablePaths.ini: the shared utility
// library MRVUtils.dll, the model's help folders, and the model's folders
// removed at uninstall. Every function that builds a path from the model
// code refuses a code that IsValidModelCode rejects.
#pragma once

#include <string>
#include <string_view>

#include "install/tool/rollback_record.h"

namespace installer {

inline constexpr const char* kSharedUtilsDll = "MRVUtils.dll";

// "<CommonFiles>\Kestrelon\MRVUtils.dll".
std::string SharedUtilsDllPath();

// Copies the tool folder's MRVUtils.dll to the shared copy unless that is as
// new, then counts the model's use; Counted is what a failed install takes
// back. Nothing is counted when the copy fails (NotCopied). A copy replacing
// an earlier one keeps that one's bytes in `record` first; a count that
// cannot be written (a full disk) takes a copy it made away again, so no
// file is left that no model counts (Failed).
enum class SharedUtilsUse { Counted, AlreadyCounted, NotCopied, Failed };
SharedUtilsUse InstallSharedUtilsDll(std::string_view model, std::string_view tool_folder,
                                     RollbackRecord* record = nullptr);
// Whether the model holds a use of the shared library: it was installed.
bool HoldsSharedUtilsDll(std::string_view model);
// Gives back the model's use; the shared copy goes with the last one.
void ReleaseSharedUtilsDll(std::string_view model);

// Unpacks "<source>\HELP_<language>.CAB" with MRVUtils' ExtractHELP into
// "<target>\<language folder>" ("ENG" for ENU). A missing archive, library
// or export skips the language.
void ExtractHelpFiles(std::string_view target_folder, std::string_view source_folder, std::string_view language);
// "<Windows>\Twain_32\<model>\<language>" (and Twain_64 on 64-bit Windows)
// for every archive present.
void InstallHelpFolders(std::string_view model, std::string_view tool_folder);
void RemoveHelpFolders(std::string_view model);

// The model's folders under the program files; 1 when a restart is needed to
// finish (Windows XP only), else 0.
int DeleteModelFiles(std::string_view model);

// The driver store's folders of the model ("<model>.inf_..."; the name must
// go on with '.' or '_' after the code, so another model whose code merely
// begins with this one keeps its packages) that lack "<model>.inf".
void CleanDriverStorePerModel(std::string_view model);

}  // namespace installer
