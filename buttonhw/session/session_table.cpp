// The process-wide table of TWAIN sessions.
#include "buttonhw/session/session_table.h"

#include <climits>

#include "buttonhw/session/twain_session.h"

// Hands out integer keys and holds a shared reference to the session under each. A key is first
// reserved with a null entry, then published with its session, and later removed; Find gives null
// for a key that is only reserved.
SessionTable& SessionTable::Instance() {
  static SessionTable table;
  return table;
}

int SessionTable::ReserveKey() {
  std::lock_guard lock(mutex_);
  int key = 1;
  // Keys are ordered: the first gap is the smallest free one.
  for (const auto& entry : sessions_) {
    if (entry.first != key) break;
    // Stops before ++key could overflow.
    if (key == INT_MAX) return 0;
    ++key;
  }
  sessions_.emplace(key, nullptr);
  return key;
}

void SessionTable::Publish(int key, std::shared_ptr<CTWAINSession> session) {
  std::lock_guard lock(mutex_);
  sessions_[key] = std::move(session);
}

void SessionTable::Remove(int key) {
  // Declared before the lock, so it is destroyed after the unlock: if this is the last reference,
  // the session's destructor runs without the mutex held.
  std::shared_ptr<CTWAINSession> doomed;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return;
  doomed = std::move(it->second);
  sessions_.erase(it);
}

std::shared_ptr<CTWAINSession> SessionTable::Find(int key) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(key);
  return it == sessions_.end() ? nullptr : it->second;
}
