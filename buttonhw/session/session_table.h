// Every open TWAIN session of the process by key, shared by the wrappers and
// by the source's calls back, which may come on any thread: all access is
// under one lock, and a session found stays alive while its finder holds it.
#pragma once

#include <map>
#include <memory>
#include <mutex>

class CTWAINSession;

class SessionTable {
 public:
  static SessionTable& Instance();

  // Takes the smallest positive key in use by no session and no other
  // reservation; 0 when every key is taken.
  int ReserveKey();
  // Puts the session under a reserved key.
  void Publish(int key, std::shared_ptr<CTWAINSession> session);
  // Frees the key (and drops the table's hold on its session).
  void Remove(int key);
  // The published session of the key; nullptr when there is none.
  std::shared_ptr<CTWAINSession> Find(int key);

 private:
  std::mutex mutex_;
  std::map<int, std::shared_ptr<CTWAINSession>> sessions_;  // nullptr: reserved
};
