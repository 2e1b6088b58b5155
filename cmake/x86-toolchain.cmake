# Real 32-bit x86 builds on an x86-64 Debian host: the multilib compiler with
# -m32, and i386 libraries from Debian's multiarch folder. Files and times keep
# 64-bit offsets and stamps, as the x64 build has them. Floating point uses
# SSE2 as the x64 build does: the x87 unit's wider intermediates would round
# image weights and scale factors differently from the x64 library.
set(dune9x_x86_flags "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_C_FLAGS_INIT "${dune9x_x86_flags}")
set(CMAKE_CXX_FLAGS_INIT "${dune9x_x86_flags}")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
