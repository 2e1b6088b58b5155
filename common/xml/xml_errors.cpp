// Where libxml2's error reports go.
#include "common/xml/xml_errors.h"

#include "common/xml/xml_text.h"

#include <cstdarg>
#include <cstdio>

namespace common {
namespace {

// Redirects libxml2's structured and generic error reports into one XmlError for the lifetime of
// an XmlErrorsCaptured object. Both handlers receive that XmlError as their data pointer, and a
// non-empty reason marks it as taken, so whichever channel reports first wins and later reports
// are ignored.
void RecordGenericError(void* data, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Generic reports come in pieces; the first piece names the fault.
void RecordGenericError(void* data, const char* format, ...) {
  auto* out = static_cast<XmlError*>(data);
  if (out == nullptr || format == nullptr || !out->reason.empty()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out->reason = TrimXmlSpace(text);
}

}  // namespace

void RecordFirstXmlError(void* data, xmlError* error) {
  auto* out = static_cast<XmlError*>(data);
  if (out == nullptr || error == nullptr || error->level < XML_ERR_ERROR || !out->reason.empty()) return;
  out->line = error->line;
  // The fallback text keeps the reason non-empty, so an error without a message still blocks later
  // ones.
  out->reason = TrimXmlSpace(error->message != nullptr ? error->message : "unknown error");
}

// The initializers copy the current handlers before the body overwrites them; read any later, the
// destructor would put back this object's own.
XmlErrorsCaptured::XmlErrorsCaptured(XmlError& error)
    : saved_generic_(xmlGenericError),
      saved_generic_context_(xmlGenericErrorContext),
      saved_structured_(xmlStructuredError),
      saved_structured_context_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(&error, RecordGenericError);
  xmlSetStructuredErrorFunc(&error, RecordFirstXmlError);
}

XmlErrorsCaptured::~XmlErrorsCaptured() {
  xmlSetGenericErrorFunc(saved_generic_context_, saved_generic_);
  xmlSetStructuredErrorFunc(saved_structured_context_, saved_structured_);
}

}  // namespace common
