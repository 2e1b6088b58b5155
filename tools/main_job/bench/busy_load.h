// A host kept busy: threads at normal priority that spin for as long as the
// object lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace mainjob::bench {

class BusyLoad {
 public:
  explicit BusyLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        std::uint64_t spin = 1;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin * 6364136223846793005u + 1442695040888963407u;
        sink_.fetch_add(spin, std::memory_order_relaxed);
      });
    }
  }
  ~BusyLoad() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};  // keeps the spinning from being optimised away
  std::vector<std::thread> threads_;
};

}  // namespace mainjob::bench
