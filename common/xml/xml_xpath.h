// XPath 1.0 selection of nodes relative to a context node.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace common {

// The nodes the expression selects, in document order; nullopt when the
// expression is malformed, fails or yields something other than nodes.
// Namespace nodes are left out: they are not part of the tree.
std::optional<std::vector<xmlNode*>> SelectXmlNodes(xmlDoc* doc, xmlNode* context, std::string_view xpath);

// SelectXmlNodes with one XPath context kept from query to query: making a
// context registers every XPath function anew, which cost more than most of
// a store's short queries. One evaluator per store; not for two threads.
class XPathEvaluator {
 public:
  XPathEvaluator();
  ~XPathEvaluator();
  XPathEvaluator(const XPathEvaluator&) = delete;
  XPathEvaluator& operator=(const XPathEvaluator&) = delete;

  std::optional<std::vector<xmlNode*>> Select(xmlDoc* doc, xmlNode* context, std::string_view xpath);

 private:
  struct ContextFree {
    void operator()(xmlXPathContext* ctx) const;
  };
  std::unique_ptr<xmlXPathContext, ContextFree> ctx_;
};

}  // namespace common
