// Removed nodes of a document: kept while named from outside the tree.
#include "common/xml/xml_document.h"

#include <algorithm>
#include <unordered_set>

namespace common {
namespace {

// Below these counts the bookkeeping is not worth a pass.
constexpr std::size_t kMinRetired = 256;
constexpr std::size_t kMinPins = 64;

// The top of the tree a node hangs in: the document node while it is in the
// document, a retired subtree's root otherwise.
const xmlNode* TopOf(const xmlNode* node) {
  while (node->parent != nullptr) node = node->parent;
  return node;
}

// Room for one more entry, grown geometrically, so that a push_back after it
// cannot fail.
template <class T>
void MakeRoomForOne(std::vector<T>& items) {
  if (items.size() == items.capacity()) items.reserve(std::max<std::size_t>(16, items.capacity() * 2));
}

}  // namespace

void XmlDocument::Pin(std::weak_ptr<const XmlNodeSet> set) {
  if (pins_.size() >= std::max(prune_at_, kMinPins)) PrunePins();
  MakeRoomForOne(pins_);
  pins_.push_back(std::move(set));
}

void XmlDocument::PrunePins() {
  pins_.erase(std::remove_if(pins_.begin(), pins_.end(), [](const auto& pin) { return pin.expired(); }),
              pins_.end());
  prune_at_ = 2 * pins_.size();
}

void XmlDocument::Retire(xmlNode* node, const xmlNode* cursor) {
  MakeRoomForOne(retired_);  // never unlink what cannot be kept
  xmlUnlinkNode(node);
  retired_.emplace_back(node);
  if (retired_.size() >= std::max(free_at_, kMinRetired)) FreeUnnamed(cursor);
}

void XmlDocument::RetireChildren(xmlNode* node, const xmlNode* cursor) {
  while (node->children != nullptr) Retire(node->children, cursor);
}

void XmlDocument::FreeUnnamed(const xmlNode* cursor) {
  // Every retired root that some named node still hangs below.
  std::unordered_set<const xmlNode*> named;
  std::size_t looked_at = 0;
  auto name = [&](const xmlNode* node) {
    ++looked_at;
    const xmlNode* top = TopOf(node);
    if (top != doc_node()) named.insert(top);
  };
  if (cursor != nullptr) name(cursor);
  std::vector<std::weak_ptr<const XmlNodeSet>> live;
  for (const auto& pin : pins_) {
    if (const std::shared_ptr<const XmlNodeSet> set = pin.lock()) {
      for (const xmlNode* node : set->nodes) name(node);
      live.push_back(pin);
    }
  }
  pins_ = std::move(live);
  prune_at_ = 2 * pins_.size();

  retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                [&](const XmlNodePtr& node) { return named.count(node.get()) == 0; }),
                 retired_.end());
  // The next pass comes after as much new work as this one cost.
  free_at_ = 2 * retired_.size() + looked_at;
}

}  // namespace common
