// BSTR texts for logs and XML: UTF-8 of a BSTR, "NULL" for a null one in
// traces, and text escaped for an XML element.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/bstr.h"

namespace inproc_hal {

// UTF-8 of the text; "" for null or malformed text.
std::string Utf8(platform::BSTR text);
// As Utf8, with "NULL" for a null string.
std::string TraceText(platform::BSTR text);
// The low 32 bits of a pointer, as the traces show it.
std::uint32_t TracePointer(const void* pointer);

}  // namespace inproc_hal
