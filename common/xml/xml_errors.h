// Where libxml2's error reports go: to the caller's XmlError, never to stderr.
#pragma once

#include "common/xml/xml_parse.h"

#include <libxml/xmlerror.h>

namespace common {

// A structured-error handler: keeps the first error (not warnings) in the
// XmlError that `data` points to.
void RecordFirstXmlError(void* data, xmlError* error);

// For one scope, the reports libxml2 makes on this thread's own channels (the
// structured and the generic one, which some of its layers use instead of a
// context's handler) go to `error`; the previous handlers come back after.
class XmlErrorsCaptured {
 public:
  explicit XmlErrorsCaptured(XmlError& error);
  ~XmlErrorsCaptured();
  XmlErrorsCaptured(const XmlErrorsCaptured&) = delete;
  XmlErrorsCaptured& operator=(const XmlErrorsCaptured&) = delete;

 private:
  xmlGenericErrorFunc saved_generic_;
  void* saved_generic_context_;
  xmlStructuredErrorFunc saved_structured_;
  void* saved_structured_context_;
};

}  // namespace common
