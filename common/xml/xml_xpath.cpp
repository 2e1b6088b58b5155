// XPath 1.0 selection of nodes relative to a context node.
#include "common/xml/xml_xpath.h"

#include "common/xml/xml_errors.h"

#include "platform/text/utf.h"

#include <libxml/xpath.h>
#include <libxml/xmlerror.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <string>

namespace common {
namespace {

struct XPathCompFree {
  void operator()(xmlXPathCompExpr* comp) const { xmlXPathFreeCompExpr(comp); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObject* obj) const { xmlXPathFreeObject(obj); }
};

// Errors are the caller's result, never lines on stderr.
void IgnoreError(void*, xmlError*) {}

// A bound on the work of one query, so a pathological expression ends in an
// error instead of a hang.
constexpr unsigned long kXPathOperationLimit = 50'000'000;

}  // namespace

void XPathEvaluator::ContextFree::operator()(xmlXPathContext* ctx) const { xmlXPathFreeContext(ctx); }

XPathEvaluator::XPathEvaluator() = default;
XPathEvaluator::~XPathEvaluator() = default;

std::optional<std::vector<xmlNode*>> XPathEvaluator::Select(xmlDoc* doc, xmlNode* context, std::string_view xpath) {
  if (doc == nullptr || context == nullptr || xpath.empty() || xpath.find('\0') != std::string_view::npos ||
      !platform::is_valid_utf8(xpath)) {
    return std::nullopt;
  }
  // Errors are the caller's result (none), never lines on stderr.
  XmlError ignored;
  XmlErrorsCaptured captured(ignored);
  if (!ctx_) {
    ctx_.reset(xmlXPathNewContext(doc));
    if (!ctx_) return std::nullopt;
    ctx_->error = IgnoreError;
    ctx_->opLimit = kXPathOperationLimit;
  }
  // Each query starts as on a new context: its document and node, no work
  // counted yet.
  xmlXPathContext* ctx = ctx_.get();
  ctx->doc = doc;
  ctx->node = context;
  ctx->opCount = 0;
  ctx->depth = 0;
  ctx->contextSize = -1;
  ctx->proximityPosition = -1;
  std::string expression(xpath);
  std::unique_ptr<xmlXPathCompExpr, XPathCompFree> comp(
      xmlXPathCtxtCompile(ctx, reinterpret_cast<const xmlChar*>(expression.c_str())));
  if (!comp) return std::nullopt;
  std::unique_ptr<xmlXPathObject, XPathObjectFree> result(xmlXPathCompiledEval(comp.get(), ctx));
  if (!result || result->type != XPATH_NODESET) return std::nullopt;
  std::vector<xmlNode*> nodes;
  if (result->nodesetval != nullptr) {
    nodes.reserve(static_cast<std::size_t>(result->nodesetval->nodeNr));
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNode* node = result->nodesetval->nodeTab[i];
      if (node != nullptr && node->type != XML_NAMESPACE_DECL) nodes.push_back(node);
    }
  }
  return nodes;
}

std::optional<std::vector<xmlNode*>> SelectXmlNodes(xmlDoc* doc, xmlNode* context, std::string_view xpath) {
  XPathEvaluator evaluator;
  return evaluator.Select(doc, context, xpath);
}

}  // namespace common
