// Calls into the data source on a thread of their own, each with a
// deadline: a source that blocks inside a call cannot hold its caller for
// ever. A call works on copies its frame owns (the record, a transfer's
// memory, an event's message), so a call given up on writes into nothing
// of the caller's when the source returns at last.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "framework/twain/twain_defs.h"
#include "platform/modules/module_loader.h"

class SourceCalls {
 public:
  struct Answer {
    bool threw = false;
    bool timed_out = false;
    twain::TW_UINT16 code = twain::TWRC_FAILURE;
  };

  SourceCalls();
  ~SourceCalls();
  SourceCalls(const SourceCalls&) = delete;
  SourceCalls& operator=(const SourceCalls&) = delete;

  void SetDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }
  // `data` points at `record_size` bytes (0: a value carried in place of an
  // address, passed as it is).
  Answer Call(twain::DSENTRYPROC entry, const twain::TW_IDENTITY& origin, twain::TW_UINT32 group, twain::TW_UINT16 dat,
              twain::TW_UINT16 msg, void* data, std::size_t record_size);
  // A call passed its deadline: the source is lost; no call reaches it again.
  bool hung() const { return hung_; }
  // The source's library: a hung call's thread keeps it loaded until the
  // source returns, else it is freed now.
  void Release(std::optional<platform::Library> library);

 private:
  struct Frame;
  struct Shared;
  static void Work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::thread worker_;
  std::chrono::milliseconds deadline_{120000};
  bool hung_ = false;
  // A transfer's memory kept for the next; a call given up on keeps its own.
  std::shared_ptr<std::vector<std::byte>> spare_block_;
};
