// A block's Result document read by walking its tree once.
#include "modules/progress_view/result_fields.h"

#include <cstring>

#include "common/xml/xml_parse.h"
#include "common/xml/xml_text.h"

namespace progress_view {

namespace {

// Searches depth first and backtracks. If the first Address has no Stream but a second one does,
// the inner call returns null for the first and the loop goes on to the second. The recursion goes
// as deep as the path is long, however deep the document is.
const xmlNode* FirstAt(const xmlNode* parent, const char* const* step, const char* const* end) {
  if (step == end) return parent;
  for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (!IsPlainElement(child, *step)) continue;
    if (const xmlNode* found = FirstAt(child, step + 1, end)) return found;
  }
  return nullptr;
}

std::string TextAt(const xmlNode* document, std::initializer_list<const char*> path) {
  const xmlNode* node = FirstElementAt(document, path);
  return node != nullptr ? common::DomNodeText(node) : std::string();
}

// `absent` stands for a missing element only; an element that is there but holds no number gives
// whatever TextToInt makes of its text.
int IntAt(const xmlNode* document, std::initializer_list<const char*> path, int absent) {
  const xmlNode* node = FirstElementAt(document, path);
  return node != nullptr ? common::TextToInt(common::DomNodeText(node)) : absent;
}

}  // namespace

// The type is tested first because other node kinds don't carry an element's name and namespace.
// An element under a default xmlns has a namespace too, so it doesn't match.
bool IsPlainElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns == nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* FirstElementAt(const xmlNode* parent, std::initializer_list<const char*> path) {
  return FirstAt(parent, path.begin(), path.end());
}

ResultFields ReadResultFields(std::string_view resultXml) {
  ResultFields fields;
  if (resultXml.empty()) return fields;
  common::XmlError error;
  const common::XmlDocPtr doc = common::ParseXml(resultXml, common::XmlSource::Text, {}, error);
  if (!doc) return fields;
  // libxml2 lays out the start of a document like that of a node, children included, so the walk
  // can begin at the document itself and the first path step names the root.
  const xmlNode* document = reinterpret_cast<const xmlNode*>(doc.get());
  fields.estimateLength = IntAt(document, {"Result", "EstimateLength"}, -1);
  fields.gammaApplied = IntAt(document, {"Result", "GammaApplied"}, 0);
  fields.scanMode = TextAt(document, {"Result", "Address", "ScanMode"});
  fields.documentSource = TextAt(document, {"Result", "Address", "DocumentSource"});
  fields.imageSource = TextAt(document, {"Result", "Address", "ImageSource"});
  fields.stream = TextAt(document, {"Result", "Address", "Stream"});
  // Being there is enough: the element's text is not read, so a PageWasCut holding 0 counts as
  // well.
  fields.pageWasCut = FirstElementAt(document, {"Result", "PageWasCut"}) != nullptr;
  return fields;
}

}  // namespace progress_view
