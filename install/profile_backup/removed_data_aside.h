// What an uninstall removes of a model for good, kept aside for its
// rollback: every user's TWAIN settings folder of the model and keys below
// "Software" of the maker, the model's HWProps.ini and its machine keys,
// and the owner and access list of the package's files. A copy is made
// before the removal, put back by the rollback and dropped once the
// uninstall commits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace profiles {

// Copies the model's data (below `halModel`, the model code the INF
// names) and every user's keys whose names begin with the maker's or hold
// `description` into the aside place, replacing an older copy.
void KeepRemovedDataAside(std::string_view halModel, std::string_view description);

// Adds to the aside copy the owner and access list of each of `files`
// (Windows paths) that exists; after KeepRemovedDataAside, which starts a
// new copy. The files the removal deletes come back through their
// installation, which takes over those that are there already.
void KeepFilesSecurityAside(const std::vector<std::string>& files);

// Copies back over the model's places whatever the aside copy holds, gives
// each kept file that is there again its owner and access list, then drops
// the copy. Nothing happens without one.
void PutRemovedDataBack(std::string_view halModel);

// Drops the aside copy.
void DropRemovedDataAside();

}  // namespace profiles
