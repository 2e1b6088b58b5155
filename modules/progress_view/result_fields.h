// What the preview reads of a block's `Result` document, parsed once a block:
// a store per question cost more than the block's own conversion.
#pragma once

#include <libxml/tree.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace progress_view {

struct ResultFields {
  int estimateLength = -1;   // /Result/EstimateLength
  int gammaApplied = 0;      // /Result/GammaApplied
  std::string scanMode;      // /Result/Address/ScanMode
  std::string documentSource;  // /Result/Address/DocumentSource
  std::string imageSource;     // /Result/Address/ImageSource
  std::string stream;          // /Result/Address/Stream
  bool pageWasCut = false;     // /Result/PageWasCut is there: the side filled the frame, its sheet went on
};

// The fields as the store's paths read them (the first match in document
// order, texts trimmed, numbers as the C run time reads them); defaults and
// empty texts for what is missing or text that is no XML.
ResultFields ReadResultFields(std::string_view resultXml);

// An element of no namespace with this name, as a path step names it.
bool IsPlainElement(const xmlNode* node, const char* name);
// The first element, in document order, at the path of plain names below
// `parent` (the document node for an absolute path); null when none.
const xmlNode* FirstElementAt(const xmlNode* parent, std::initializer_list<const char*> path);

}  // namespace progress_view
