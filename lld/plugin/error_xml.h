// The error XML every Control call answers (and a failing Read): the error
// number and its description.
#pragma once

#include <string>
#include <string_view>

#include "lld/util/lld_errors.h"

namespace lld {

class CMRVBaseLLD;

// The adapter's own text for 2, 75 and 0x8000 to 0x800C; null for the
// numbers whose text comes from a device.
const char* ModuleErrorText(LLDError error);

// "<Result><ErrorCode>n</ErrorCode><Description>text</Description></Result>":
// the module's text, else the device's, else "Unknown Error Code". The text
// is escaped, so a device's words never break the document.
std::string BuildErrorXml(CMRVBaseLLD* device, LLDError error);

}  // namespace lld
