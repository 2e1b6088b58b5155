// Paths of settings elements: each level's name with its ID and
// DependsOnValue, as text for logs and readers, and as steps that are matched
// against another document by walking it (a client's IDs never become part
// of a query).
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

namespace lld {

struct PathStep {
  std::string name;
  std::optional<std::string> id;
  std::optional<std::string> dependsOnValue;
};
using NodePath = std::vector<PathStep>;

// One level: the element's name, ID and DependsOnValue.
PathStep StepOf(const xmlNode* node);
// Whether an element stands at that level.
bool StepMatches(const xmlNode* node, const PathStep& step);
// The path of an element from its document element down.
NodePath PathOf(const xmlNode* node);
// `/Name[@ID="..."][@DependsOnValue="..."]` per level.
std::string PathText(const NodePath& path);

// The first element of the document, in document order, that the path
// reaches: at each level an element of the step's name whose ID and
// DependsOnValue equal the step's where the step has them. Null when none.
xmlNode* FindByPath(xmlDoc* doc, const NodePath& path);

}  // namespace lld
