// Picking a block's results out of a read's Operation document (libxml2).
#include "framework/memmgr/block_results.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>

namespace memmgr {

namespace {

// Parses an `Operation` document with libxml2 and turns each direct `Result` child back into text.
// `block_results` passes those strings to `join_results`, which picks out one block's range. The
// two deleters let every return path free the document and the buffer.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct BufferFree {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// The type test drops the text nodes that white space between elements leaves among the children.
bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

}  // namespace

std::optional<std::vector<std::string>> result_elements(std::string_view operation) {
  // libxml2 takes the size as an int, so a longer text can't be passed on.
  if (operation.size() > INT_MAX) return std::nullopt;
  // No network, no entity expansion, no DTD loading: the text comes from another process.
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(operation.data(), static_cast<int>(operation.size()), nullptr,
                                                     nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr || !named(root, "Operation")) return std::nullopt;
  std::unique_ptr<xmlBuffer, BufferFree> out(xmlBufferCreate());
  if (!out) return std::nullopt;
  std::vector<std::string> results;
  for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (!named(child, "Result")) continue;
    // One buffer serves all results; unless emptied, it would put the earlier ones in front of
    // each new one.
    xmlBufferEmpty(out.get());
    if (xmlNodeDump(out.get(), doc.get(), const_cast<xmlNode*>(child), 0, 0) < 0) return std::nullopt;
    results.emplace_back(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                         static_cast<std::size_t>(xmlBufferLength(out.get())));
  }
  return results;
}

std::optional<std::string> block_results(std::string_view operation, std::uint32_t first, std::uint32_t count) {
  std::optional<std::vector<std::string>> results = result_elements(operation);
  if (!results) return std::nullopt;
  // With 4 results, first 2 and count 3 give the results at positions 2 and 3.
  return join_results(*results, first, count);
}

}  // namespace memmgr
