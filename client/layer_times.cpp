// The --timings file.
#include "client/layer_times.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <optional>
#include <random>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/page_folder.h"
#include "platform/clock/layer_clock.h"
#include "platform/process/unique_fd.h"

#include <sys/resource.h>

namespace mainjob {

namespace {

double Seconds(LayerTimes::Clock::duration spent) { return std::chrono::duration<double>(spent).count(); }

// The peak resident memory of this program's own image. getrusage keeps the
// peak of the image the process ran before its exec, which for a job spawned
// by a large parent through vfork is the parent's.
long PeakKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);  // kilobytes on Linux
  return usage.ru_maxrss;
}

// A new file beside `name` in `folder`, never one that was there (nor a
// link planted at its name): its name in `made`. Made with the mode every
// new file of the job has, 0666 less the umask.
platform::UniqueFd MakeBeside(int folder, const std::string& name, std::string& made) {
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(pick()));
    made = "." + name + "." + tag + ".part";
    platform::UniqueFd fd(
        ::openat(folder, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return {};
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

LayerTimes::~LayerTimes() {
  if (shared_ != nullptr) ::munmap(shared_, platform::layer_clock::kFileBytes);
  std::error_code error;
  if (!shared_path_.empty()) std::filesystem::remove(shared_path_, error);
}

std::string LayerTimes::ShareWithLayers(const std::filesystem::path& folder) {
  shared_path_ = folder / ("layer_times." + std::to_string(::getpid()));
  const int fd = ::open(shared_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return shared_path_.string() + ": " + std::strerror(errno);
  void* mapped = MAP_FAILED;
  if (::ftruncate(fd, platform::layer_clock::kFileBytes) == 0) {
    mapped = ::mmap(nullptr, platform::layer_clock::kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  const int saved = errno;
  ::close(fd);
  if (mapped == MAP_FAILED) return shared_path_.string() + ": " + std::strerror(saved);
  shared_ = static_cast<std::int64_t*>(mapped);
  ::setenv(platform::layer_clock::kVariable, shared_path_.c_str(), 1);
  return {};
}

std::string LayerTimes::ShareMachineWide(const std::filesystem::path& run_dir) {
  const std::filesystem::path path = run_dir / platform::layer_clock::kMachineFile;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return path.string() + ": " + std::strerror(errno);
  void* mapped = MAP_FAILED;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() &&
      (status.st_size >= static_cast<off_t>(platform::layer_clock::kFileBytes) ||
       ::ftruncate(fd, platform::layer_clock::kFileBytes) == 0)) {
    mapped = ::mmap(nullptr, platform::layer_clock::kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  const int saved = errno;
  ::close(fd);
  if (mapped == MAP_FAILED) return path.string() + ": " + (saved != 0 ? std::strerror(saved) : "not this user's file");
  shared_ = static_cast<std::int64_t*>(mapped);
  for (std::size_t i = 0; i < baseline_.size(); ++i) {
    baseline_[i] = platform::layer_clock::Read(shared_, static_cast<platform::layer_clock::Slot>(i));
  }
  ::setenv(platform::layer_clock::kVariable, path.c_str(), 1);
  return {};
}

void LayerTimes::MarkSide() {
  const Clock::rep since = Clock::now().time_since_epoch().count() - start_.load(std::memory_order_relaxed);
  Clock::rep none = -1;
  first_side_.compare_exchange_strong(none, since, std::memory_order_relaxed);
  for (Clock::rep last = last_side_.load(std::memory_order_relaxed);
       last < since && !last_side_.compare_exchange_weak(last, since, std::memory_order_relaxed);) {
  }
}

std::string LayerTimes::Write(const PageFolder& opened, const std::filesystem::path& path, Clock::duration scan,
                              int sides) const {
  // The file is asked for by name and written again each run, but never
  // through a link, over a pipe, or over another user's file, and only in
  // the folder the job opened (a folder another user may write in can be
  // swapped for a link meanwhile). The new text is written beside it and
  // then takes its place whole: a write that fails (a full disk) leaves the
  // old file as it was.
  const int folder = opened.fd();
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return path.string() + ": names no file";
  struct stat found {};
  std::optional<mode_t> kept;  // an earlier run's file keeps its mode
  if (::fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(found.st_mode)) return path.string() + ": is a link, never written through";
    if (!S_ISREG(found.st_mode) || found.st_uid != ::geteuid()) {
      return path.string() + ": is there already and is not this user's file";
    }
    kept = found.st_mode & 07777;
  } else if (errno != ENOENT) {
    return path.string() + ": " + std::strerror(errno);
  }
  std::string beside;
  platform::UniqueFd fd = MakeBeside(folder, name, beside);
  if (!fd.valid()) return path.string() + ": " + std::strerror(errno);
  struct Unplaced {
    int folder;
    const std::string& name;
    bool placed = false;
    ~Unplaced() {
      if (!placed) ::unlinkat(folder, name.c_str(), 0);
    }
  } unplaced{folder, beside};
  if (kept && ::fchmod(fd.get(), *kept) != 0) return path.string() + ": " + std::strerror(errno);
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd.get(), "w"));
  if (!file) return path.string() + ": " + std::strerror(errno);
  fd.release();
  using platform::layer_clock::Slot;
  auto slot = [&](Slot s) {
    if (shared_ == nullptr) return 0.0;
    const std::int64_t added = platform::layer_clock::Read(shared_, s) - baseline_[static_cast<std::size_t>(s)];
    return static_cast<double>(added > 0 ? added : 0) / 1e9;
  };
  auto own = [](double layer, double below) { return layer > below ? layer - below : 0.0; };
  const double oem = slot(Slot::kOemRead);
  // Without shared layers, the adapter's calls as the job saw them, the library's among them.
  const double adapter = shared_ == nullptr ? Seconds(Spent(Layer::kAdapter)) : slot(Slot::kAdapterRead);
  const double hal = slot(Slot::kHalRead);
  const double inproc = slot(Slot::kInprocProduce);
  const double view = slot(Slot::kViewProduce);
  const double view_wait = slot(Slot::kViewQueueWait);
  const double encode_wait = Seconds(Spent(Layer::kEncodeWait));
  // The view's precursor is the read-ahead, which only waits for a fill
  // made on the source's own thread: that wait, not the source, is nested.
  const double read_wait = Seconds(Spent(Layer::kReadWait));
  std::fprintf(file.get(),
               "scan %.6f\noem %.6f\nadapter %.6f\nhal %.6f\ninproc %.6f\nview %.6f\nview_wait %.6f\n"
               "view_worker %.6f\npng %.6f\nencode_wait %.6f\nread_wait %.6f\nwaiting %.6f\nsource %.6f\n"
               "sides %d\n",
               Seconds(scan), oem, own(adapter, oem), own(hal, adapter), own(inproc, hal),
               own(view - view_wait, read_wait), view_wait, slot(Slot::kViewWorker), Seconds(Spent(Layer::kPng)),
               encode_wait, read_wait, view_wait + encode_wait, Seconds(Spent(Layer::kSource)), sides);
  auto mark = [](Clock::rep at) { return at < 0 ? -1.0 : Seconds(Clock::duration(at)); };
  std::fprintf(file.get(), "first_side %.6f\nlast_side %.6f\npeak_kib %ld\nheld_kib %zu\npng_threads %u\n",
               mark(first_side_.load()), mark(last_side_.load()), PeakKib(), most_held_.load() >> 10,
               png_threads_.load());
  // Last, so that readers of "<name> <number>" lines stop here.
  std::fprintf(file.get(),
               "# sums over threads: png over png_threads encoders, view_worker over the view's worker, source over "
               "the read-ahead's; the layers run side by side, so their sum may exceed scan\n");
  if (std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
    return path.string() + ": " + std::strerror(errno);
  }
  if (::renameat(folder, beside.c_str(), folder, name.c_str()) != 0) {
    return path.string() + ": " + std::strerror(errno);
  }
  unplaced.placed = true;
  return {};
}

}  // namespace mainjob
