// The file a pipe spills into when its pages do not fit in memory: an
// unnamed file (mode 0600) inside a folder only its owner may enter, both
// gone when the pipe closes it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace oem {

// A failure of a pipe's storage. The text of a full disk begins "DISK_FULL".
class PipeStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SpillFile {
 public:
  // Creates the folder under $TMPDIR (else /tmp) and a file of `size` bytes
  // with its space reserved; throws PipeStorageError.
  explicit SpillFile(std::int64_t size);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Whole transfers at an offset; errno of the failure, 0 when all went.
  // Reader and writer may call these at once on disjoint ranges.
  int WriteAt(std::int64_t offset, const void* data, std::size_t length);
  int ReadAt(std::int64_t offset, void* data, std::size_t length);

  std::int64_t Size() const { return size_; }
  const std::string& Folder() const { return folder_; }
  int Descriptor() const { return fd_; }

 private:
  std::string folder_;
  int fd_ = -1;
  std::int64_t size_ = 0;
};

}  // namespace oem
