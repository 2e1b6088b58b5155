// Windows-style environment: an overlay of this process's changes on the
// host environment it started with.
#include "platform/process/environment.h"

#include <algorithm>
#include <mutex>

#include "platform/text/case_fold.h"

// Answers lookups from a list of this process's own changes first and from environ second, and
// builds the blocks handed to children from both. Setting a variable touches only the list, and
// one mutex guards the list for reads and writes. Names compare without case. Path is swapped for
// its host variable when environ is searched or a block is built, while the list keeps the name
// the caller gave.
extern char** environ;

namespace platform {

namespace {

// The changes this process made, oldest first; one entry per name.
struct Overlay {
  std::mutex mutex;
  std::vector<EnvironmentChange> changes;
};

Overlay& overlay() {
  static Overlay instance;
  return instance;
}

bool is_windows_path_name(std::string_view name) { return iequals(name, "Path"); }

// The host variable that carries a Windows variable.
std::string host_name(std::string_view name) {
  return is_windows_path_name(name) ? std::string(kWindowsPathHostVariable) : std::string(name);
}

std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The first match in environ wins when several names differ only in case.
std::optional<std::string> host_lookup(std::string_view name) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (iequals(text.substr(0, equals), name)) return std::string(text.substr(equals + 1));
  }
  return std::nullopt;
}

// Applies one change to a block, keeping the case of a name already there.
void apply(std::vector<std::string>& block, const EnvironmentChange& change) {
  std::string name = host_name(change.first);
  auto same = [&](const std::string& entry) { return iequals(entry_name(entry), name); };
  auto first = std::find_if(block.begin(), block.end(), same);
  if (first != block.end()) {
    // Copied because the assignment below overwrites the text that entry_name points into. With
    // Foo=1 in the block, a change of FOO to 2 gives Foo=2.
    std::string kept(entry_name(*first));
    if (change.second) {
      *first = kept + "=" + *change.second;
      ++first;
    }
    // After a set, first already stands past the updated entry, so only later duplicates go. For a
    // removal it still stands on the match, which goes too.
    block.erase(std::remove_if(first, block.end(), same), block.end());
  } else if (change.second) {
    block.push_back(name + "=" + *change.second);
  }
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> get_environment_variable(std::string_view name) {
  {
    Overlay& state = overlay();
    std::lock_guard lock(state.mutex);
    for (const EnvironmentChange& change : state.changes) {
      // A removed name returns nullopt here, which hides the host's value. A removed Path does not
      // fall back to the default either.
      if (iequals(change.first, name)) return change.second;
    }
  }
  std::optional<std::string> value = host_lookup(host_name(name));
  if (!value && is_windows_path_name(name)) return std::string(kDefaultWindowsPath);
  return value;
}

bool set_environment_variable(std::string_view name, std::optional<std::string_view> value) {
  if (!valid_name(name)) return false;
  if (value && value->find('\0') != std::string_view::npos) return false;
  Overlay& state = overlay();
  std::lock_guard lock(state.mutex);
  auto& changes = state.changes;
  // Dropping the older entry keeps one per name, so a lookup can stop at its first match.
  changes.erase(std::remove_if(changes.begin(), changes.end(),
                               [&](const EnvironmentChange& change) { return iequals(change.first, name); }),
                changes.end());
  changes.emplace_back(std::string(name), value ? std::optional<std::string>(*value) : std::nullopt);
  return true;
}

std::vector<std::string> environment_block(const std::vector<EnvironmentChange>& extra) {
  std::vector<std::string> block;
  {
    Overlay& state = overlay();
    std::lock_guard lock(state.mutex);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      if (std::string_view(*entry).find('=') != std::string_view::npos) block.emplace_back(*entry);
    }
    for (const EnvironmentChange& change : state.changes) apply(block, change);
  }
  for (const EnvironmentChange& change : extra) {
    // Applied after the process's own changes, so extra wins for the same name. An entry with an
    // invalid name is skipped without an error.
    if (valid_name(change.first)) apply(block, change);
  }
  return block;
}

std::vector<std::string> windows_path_entries() {
  std::vector<std::string> entries;
  std::string path = get_environment_variable("Path").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string entry = path.substr(start, end - start);
    // "C:\Some Folder" may be quoted in Path; the quotes are not part of it.
    entry.erase(std::remove(entry.begin(), entry.end(), '"'), entry.end());
    if (!entry.empty()) entries.push_back(entry);
    // The last entry ends at size(), which puts start one past it and ends the loop. C:\A;;C:\B
    // gives two entries.
    start = end + 1;
  }
  return entries;
}

}  // namespace platform
