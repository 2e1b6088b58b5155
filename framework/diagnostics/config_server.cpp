// The diagnostics configuration server stand-in: serves the configuration file
// of the machine root and watches it for changes with inotify.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include "framework/diagnostics/diag_config_file.h"
#include "framework/diagnostics/diag_paths.h"
#include "framework/diagnostics/kes_diag_config.h"

namespace framework::diagnostics {
namespace {

// Owns one file descriptor.
class UniqueFd {
 public:
  // The default of -1 stands for owning nothing, which the destructor tests for before it closes.
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The source is set to -1, so exactly one of the two objects closes the descriptor. This lets
  // the factory hand its watch to the server by move.
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A snapshot handed out by GetApplicationFeatures. Names and failure switches are fixed at
// construction, so a later AddFeature or reload does not alter a collection a caller already
// holds, and its methods need no lock.
class AppFeatures final : public IKesDiagAppConfig {
 public:
  AppFeatures(std::vector<std::string> names, bool item_fails, bool count_fails)
      : names_(std::move(names)), item_fails_(item_fails), count_fails_(count_fails) {}

  DiagResult Item(long index, std::string& name) override {
    // Index 0 has to be refused before the subtraction below, which would otherwise step in front
    // of the first name. With two names, 1 and 2 succeed while 0 and 3 fail and leave name
    // untouched.
    if (item_fails_ || index < 1 || static_cast<std::size_t>(index) > names_.size()) return kDiagFail;
    name = names_[static_cast<std::size_t>(index - 1)];
    return kDiagOk;
  }
  DiagResult Count(long& count) override {
    if (count_fails_) return kDiagFail;
    count = static_cast<long>(names_.size());
    return kDiagOk;
  }

 private:
  std::vector<std::string> names_;
  bool item_fails_;
  bool count_fails_;
};

// Answers from an in-memory configuration that is replaced only when TakeChange is called. mutex_
// guards the configuration, the selection and the run-time features; root_ and watch_ are set at
// construction and not changed afterwards, so they are used without it.
class ConfigServer final : public IKesDiagConfig {
 public:
  ConfigServer(platform::MachineRoot root, DiagConfig config, UniqueFd watch)
      : root_(std::move(root)), config_(std::move(config)), watch_(std::move(watch)) {}

  // Works on the application chosen by the last SetApplication; before any selection the feature
  // is recorded under the empty name.
  DiagResult AddFeature(const std::string& feature, std::uint32_t& level) override {
    std::lock_guard lock(mutex_);
    if (Fails("AddFeature")) return kDiagFail;
    // Recorded, so that a later change of the application's default level
    // reaches the feature through the feature collection.
    std::vector<std::string>& added = added_[application_];
    // The search keeps the list free of duplicates and in order of first addition, so adding the
    // same feature again only returns its level.
    if (std::find(added.begin(), added.end(), feature) == added.end()) added.push_back(feature);
    level = LevelLocked(feature);
    return kDiagOk;
  }

  // Unlike AddFeature, this records nothing, so a feature that is only queried here does not
  // appear in the feature collection.
  DiagResult GetFeatureLevel(const std::string& feature, std::uint32_t& level) override {
    std::lock_guard lock(mutex_);
    if (Fails("GetFeatureLevel")) return kDiagFail;
    level = LevelLocked(feature);
    return kDiagOk;
  }

  DiagResult SetCompany(const std::string& company) override {
    std::lock_guard lock(mutex_);
    if (Fails("SetCompany")) return kDiagFail;
    company_ = company;
    return kDiagOk;
  }

  // The name is not checked against the configuration; an unknown application is accepted and its
  // features get level 0. The lock covers this one call, so threads sharing a server must
  // themselves keep a selection together with the calls that rely on it.
  DiagResult SetApplication(const std::string& application) override {
    std::lock_guard lock(mutex_);
    if (Fails("SetApplication")) return kDiagFail;
    application_ = application;
    return kDiagOk;
  }

  // Uses the application passed in and neither reads nor changes the selected one. A name that is
  // neither configured nor added to gives an empty collection and still succeeds.
  DiagResult GetApplicationFeatures(const std::string& application,
                                    std::shared_ptr<IKesDiagAppConfig>& features) override {
    std::lock_guard lock(mutex_);
    if (Fails("GetApplicationFeatures")) return kDiagFail;
    // The configured features in file order, then those added at run time.
    std::vector<std::string> names;
    const auto configured = config_.applications.find(application);
    if (configured != config_.applications.end()) {
      for (const auto& entry : configured->second.features) names.push_back(entry.first);
    }
    if (const auto added = added_.find(application); added != added_.end()) {
      for (const auto& name : added->second) {
        // LevelOf tells presence apart from value, so a feature listed with level 0 still counts
        // as listed and is not added a second time.
        const bool listed = configured != config_.applications.end() && configured->second.LevelOf(name);
        if (!listed) names.push_back(name);
      }
    }
    // The Item and Count failures are decided here and stored in the collection, since it has no
    // access to the configuration later.
    features = std::make_shared<AppFeatures>(std::move(names), Fails("Item"), Fails("Count"));
    return kDiagOk;
  }

  DiagResult GetEmitterPath(std::string& path) override {
    std::lock_guard lock(mutex_);
    if (Fails("GetEmitterPath")) return kDiagFail;
    if (config_.emitter.empty()) {
      path.clear();
    } else {
      const std::filesystem::path configured(config_.emitter);
      // A relative entry is taken from the machine root, so "e.so" becomes <root>/e.so.
      // lexically_normal works on the text alone: the file need not exist and links are not
      // resolved.
      path = (configured.is_absolute() ? configured : root_.directory() / configured).lexically_normal().string();
    }
    return kDiagOk;
  }

  // The server keeps ownership: callers may poll the descriptor but must not close it.
  int ChangeEventDescriptor() const override { return watch_.get(); }

  // Empties the event queue first and loads the file once afterwards, so a burst of events costs
  // one reload, and a change arriving during the load leaves a new event for the next call.
  bool TakeChange() override {
    alignas(inotify_event) char buffer[4096];
    bool pending = false;
    const std::string file_name = DiagConfigPath(root_).filename().string();
    for (;;) {
      // The descriptor is non-blocking, so once the queue is empty read fails with EAGAIN and the
      // loop ends instead of waiting.
      const ssize_t n = ::read(watch_.get(), buffer, sizeof buffer);
      if (n > 0) {
        // Only events on the configuration file itself count.
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
          inotify_event event;
          // Copied out rather than read through a cast pointer, because records have varying
          // lengths.
          std::memcpy(&event, buffer + offset, sizeof event);
          if (event.len > 0) {
            const char* name = buffer + offset + sizeof(inotify_event);
            // The kernel pads the name with NULs up to event.len, so the comparison must stop at
            // the first NUL. Events for the temporary "diagnostics.ini.new" that Save writes do
            // not match.
            if (file_name == std::string(name, ::strnlen(name, event.len))) pending = true;
          }
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (!pending) return false;
    // A file that is gone or unreadable keeps the last configuration.
    if (std::optional<DiagConfig> config = DiagConfig::Load(DiagConfigPath(root_))) {
      // Held only for the swap, so other calls are not blocked while the file is read and parsed.
      std::lock_guard lock(mutex_);
      config_ = std::move(*config);
    }
    // Also true when the load failed: it reports that a change was pending, not that new values
    // were taken.
    return true;
  }

 private:
  // Reads config_, so callers hold mutex_. The switches come from the file, so a reload can turn a
  // failure on or off in a running server.
  bool Fails(const char* call) const { return config_.failing_calls.count(call) != 0; }

  // The caller must hold mutex_. A listed level wins, even 0; then the application's default; an
  // unconfigured application gives 0. With F=2 and *=4, F yields 2 and any other feature 4.
  std::uint32_t LevelLocked(const std::string& feature) const {
    const auto it = config_.applications.find(application_);
    if (it == config_.applications.end()) return 0;
    return it->second.LevelOf(feature).value_or(it->second.default_level);
  }

  platform::MachineRoot root_;
  std::mutex mutex_;
  DiagConfig config_;
  // Held per server: two modules of one process never share a selection.
  std::string company_;
  std::string application_;
  // Features added per application, in order; they outlive configuration reloads.
  std::map<std::string, std::vector<std::string>> added_;
  UniqueFd watch_;
};

}  // namespace

std::shared_ptr<IKesDiagConfig> CreateKesDiagConfig() {
  try {
    platform::MachineRoot root = platform::MachineRoot::current();
    const std::filesystem::path file = DiagConfigPath(root);
    std::optional<DiagConfig> config = DiagConfig::Load(file);
    // A configuration may ask for creation itself to fail; callers see the same null as for an
    // unreadable file.
    if (!config || config->failing_calls.count("Create")) return nullptr;
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch.get() < 0) return nullptr;
    // The folder is watched, so a file replaced by rename is still seen.
    if (::inotify_add_watch(watch.get(), file.parent_path().c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0) {
      return nullptr;
    }
    return std::make_shared<ConfigServer>(std::move(root), std::move(*config), std::move(watch));
  } catch (const std::exception&) {
    // Path and allocation errors become null too, so callers have one failure result to handle.
    return nullptr;
  }
}

}  // namespace framework::diagnostics
