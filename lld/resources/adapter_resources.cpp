// The adapter's resource table. The scanner-description documents join it
// with the settings model.
#include "lld/resources/xml_resources.h"

namespace lld {

ResourceModule AdapterResources() { return {}; }

}  // namespace lld
