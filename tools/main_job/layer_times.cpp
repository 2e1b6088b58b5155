// The --timings file.
#include "tools/main_job/layer_times.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace mainjob {

namespace {

double Seconds(LayerTimes::Clock::duration spent) { return std::chrono::duration<double>(spent).count(); }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string LayerTimes::Write(const std::filesystem::path& path, Clock::duration scan, int sides) const {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
  if (!file) return path.string() + ": " + std::strerror(errno);
  std::fprintf(file.get(), "scan %.6f\nadapter %.6f\nsource %.6f\npng %.6f\nsides %d\n", Seconds(scan),
               Seconds(Spent(Layer::kAdapter)), Seconds(Spent(Layer::kSource)), Seconds(Spent(Layer::kPng)), sides);
  if (std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0) return path.string() + ": " + std::strerror(errno);
  return {};
}

}  // namespace mainjob
