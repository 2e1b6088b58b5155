// Holds a file of the machine open, as another program would, until its
// standard input closes: "platform_file_holder <windows path> read|none".
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/files/file_handle.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::uint32_t share = std::strcmp(argv[2], "none") == 0 ? 0 : platform::kFileShareRead;
  platform::FileHandle file;
  platform::Win32Error error = platform::FileHandle::open(argv[1], platform::kGenericRead, share,
                                                          platform::CreationDisposition::OpenExisting, file);
  if (error != platform::kErrorSuccess) {
    std::printf("error %u\n", error);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
