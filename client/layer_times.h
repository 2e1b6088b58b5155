// Where a scan's time goes, layer by layer, for --timings. The job times
// the adapter's calls (adapter road), the pipeline's Produce calls (whole
// road), encoding PNG files and waiting for the encoders; once shared
// (ShareWithLayers), every layer of the road adds its own calls' time, in
// this process and in the HAL service, and each layer's own share is its
// time less the layer below it. Layers may overlap in time: the progress
// view writes pages on a thread of its own, the encoders on theirs.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace mainjob {

class PageFolder;

// kEncodeWait: the scan waiting for a free place in the encoders' queue;
// kReadWait: the progress view waiting for the source's fill of a payload
// (the source reads on a thread of its own, one payload ahead).
enum class Layer { kAdapter, kSource, kPng, kEncodeWait, kReadWait };

class LayerTimes {
 public:
  using Clock = std::chrono::steady_clock;

  void Add(Layer layer, Clock::duration spent) {
    totals_[static_cast<std::size_t>(layer)].fetch_add(spent.count(), std::memory_order_relaxed);
  }
  Clock::duration Spent(Layer layer) const {
    return Clock::duration(totals_[static_cast<std::size_t>(layer)].load(std::memory_order_relaxed));
  }
  // The scan starts (the scanner's service, if any, runs): the side marks count from here.
  void MarkStart() { start_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  // A side's file is in place: the first and the last one are kept.
  void MarkSide();
  LayerTimes() = default;
  ~LayerTimes();
  LayerTimes(const LayerTimes&) = delete;
  LayerTimes& operator=(const LayerTimes&) = delete;

  // Has the layers of the road, in every process this one starts from now
  // on, add their times to a file in `folder`, removed when the times go;
  // empty, or why not. Call it before other threads run (it sets a variable
  // of the environment).
  std::string ShareWithLayers(const std::filesystem::path& folder);
  // The same for a road whose service the package started long before the
  // job, which cannot be handed a file: the layers add to the machine's own
  // file in `run_dir` (kept, made if need be), and the job counts what they
  // added from now on. One job times at a time (the whole-road lock).
  std::string ShareMachineWide(const std::filesystem::path& run_dir);
  // The encoders' threads, whose times the png line sums.
  void SetPngThreads(unsigned threads) { png_threads_.store(threads, std::memory_order_relaxed); }
  // The side bytes the encoders held at once, at most (called with each new most).
  void SetMostHeld(std::size_t bytes) { most_held_.store(bytes, std::memory_order_relaxed); }

  // Writes "<layer> <seconds>" lines (oem, adapter, hal, inproc, view,
  // view_wait, view_worker, png, encode_wait, read_wait, waiting; source:
  // the whole road's source fills, beside the view's own time, not in it;
  // read_wait: the view waiting for them; waiting: the scan held up by the
  // view's and the encoders' queues), the whole scan's "scan" line, the
  // seconds from the start to the first and the last side written
  // ("first_side", "last_side"), the "sides" count, the job's peak
  // resident memory ("peak_kib"), the most side bytes the encoders held at
  // once ("held_kib", within their budget), the encoder threads png sums
  // over ("png_threads") and a last "#" line saying which figures are sums over
  // threads; empty, or the reason it could not be written. The file
  // `path` names is written in `folder`, its folder as the job opened it
  // (OpenTimingsFolder), whatever the path names meanwhile.
  std::string Write(const PageFolder& folder, const std::filesystem::path& path, Clock::duration scan,
                    int sides) const;

 private:
  std::array<std::atomic<Clock::rep>, 5> totals_{};
  std::filesystem::path shared_path_;  // removed with the times; empty for the machine's file
  std::int64_t* shared_ = nullptr;
  std::array<std::int64_t, 8> baseline_{};  // the machine file's slots when the job began
  std::atomic<unsigned> png_threads_{0};
  std::atomic<std::size_t> most_held_{0};
  std::atomic<Clock::rep> start_{Clock::now().time_since_epoch().count()};
  std::atomic<Clock::rep> first_side_{-1};
  std::atomic<Clock::rep> last_side_{-1};
};

// Adds the time from its construction to its end to `layer` (no-op without times).
class LayerTimer {
 public:
  LayerTimer(LayerTimes* times, Layer layer) : times_(times), layer_(layer), start_(LayerTimes::Clock::now()) {}
  ~LayerTimer() {
    if (times_ != nullptr) times_->Add(layer_, LayerTimes::Clock::now() - start_);
  }
  LayerTimer(const LayerTimer&) = delete;
  LayerTimer& operator=(const LayerTimer&) = delete;

 private:
  LayerTimes* times_;
  Layer layer_;
  LayerTimes::Clock::time_point start_;
};

}  // namespace mainjob
