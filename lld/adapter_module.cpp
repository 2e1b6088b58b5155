// The adapter module itself: its version stamp. The exports Control and Read
// join it with the plug-in interface.
#include "platform/files/file_version.h"

DUNE9X_FILE_VERSION("1, 0, 0, 1");
