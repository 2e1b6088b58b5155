// The OEM scanner driver library as shipped: the core linked into one shared
// library whose only visible symbols are the exported C functions.
#include "oemdriver/exports/oem_export.h"
