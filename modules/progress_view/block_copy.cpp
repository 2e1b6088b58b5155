// Copies of raster blocks for the preview worker.
#include "modules/progress_view/block_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/xml/xml_parse.h"
#include "common/xml/xml_serialize.h"
#include "common/xml/xml_text.h"
#include "modules/progress_view/result_fields.h"
#include "platform/com/class_registry.h"
#include "platform/memory/map_in.h"
#include "platform/text/bstr.h"

namespace progress_view {

using platform::ComPtr;
using platform::E_UNEXPECTED;
using platform::FAILED;
using platform::S_OK;

namespace {

// One mapped window of a block or a copy, unmapped when it goes.
template <class Mappable>
class Window {
 public:
  Window(Mappable* object, std::uint64_t length) : object_(object) {
    hr_ = object_->MapView(0, length, &address_);
    if (hr_ == S_OK && address_ == nullptr) hr_ = E_UNEXPECTED;
  }
  ~Window() {
    if (address_ != nullptr) object_->UnmapView(address_);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  platform::HRESULT Result() const { return hr_; }
  std::uint8_t* Address() const { return address_; }

 private:
  Mappable* object_;
  std::uint8_t* address_ = nullptr;
  platform::HRESULT hr_ = S_OK;
};

// A result's own `ErrorCode` (its first) is not 0.
bool ReportsFailure(const xmlNode* result) {
  for (const xmlNode* child = result->children; child != nullptr; child = child->next) {
    if (IsPlainElement(child, "ErrorCode")) return common::TextToInt(common::DomNodeText(child)) != 0;
  }
  return false;
}

HRESULT CopyData(memmgr::IRasterBlocks* blocks, memmgr::IPipelineDataObject* copy, std::uint64_t length,
                 bool fresh) {
  Window<memmgr::IRasterBlocks> from(blocks, length);
  if (from.Result() != S_OK) return FAILED(from.Result()) ? from.Result() : E_UNEXPECTED;
  Window<memmgr::IPipelineDataObject> to(copy, length);
  if (to.Result() != S_OK) return FAILED(to.Result()) ? to.Result() : E_UNEXPECTED;
  // A new copy's buffer mapped in one call, not faulted in one page at a
  // time by the copy.
  if (fresh) platform::MapPagesIn(to.Address(), static_cast<std::size_t>(length));
  std::memcpy(to.Address(), from.Address(), static_cast<std::size_t>(length));
  return S_OK;
}

}  // namespace

// Parsed once, read as a tree: this runs for every block on the reading
// thread, where a store per result cost more than the block's copy.
std::optional<std::string> SelectBlockResult(std::string_view blockXml) {
  if (blockXml.empty()) return std::nullopt;
  common::XmlError error;
  const common::XmlDocPtr doc = common::ParseXml(blockXml, common::XmlSource::Text, {}, error);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr) return std::nullopt;
  if (common::DomNodeName(root) == "Result") {
    if (ReportsFailure(root)) return std::nullopt;
    return common::SerializeXmlNode(root);
  }
  if (!IsPlainElement(root, "Operation")) return std::nullopt;
  const xmlNode* chosen = nullptr;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (IsPlainElement(child, "Result") && !ReportsFailure(child)) chosen = child;
  }
  if (chosen == nullptr) return std::nullopt;
  return common::SerializeXmlNode(const_cast<xmlNode*>(chosen));
}

HRESULT CopyCurrentBlock(memmgr::IRasterBlocks* blocks, const SpareCopies& spares, BlockCopy& copy) {
  copy = {};
  auto descriptor = ComPtr<memmgr::IRasterBlocks>(blocks).query<memmgr::IRasterBlockDescriptor>();
  if (!descriptor) return platform::E_NOINTERFACE;
  std::uint64_t dataLength = 0;
  std::uint64_t size = 0;
  HRESULT hr = blocks->GetFilled(&dataLength);
  if (hr == S_OK) hr = blocks->GetBlockSize(&size);
  if (hr != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;

  // A block never hands out more than it holds.
  const std::uint64_t length = std::min(dataLength, size);
  BlockCopy made = spares ? spares(length) : BlockCopy{};
  const bool fresh = !made.item;
  if (!made.item) {
    hr = platform::create_instance(memmgr::CLSID_PipelineDataObject, platform::CLSCTX_ALL, made.item);
    if (hr != S_OK || !made.item) return FAILED(hr) ? hr : E_UNEXPECTED;
    if (length != 0) {
      if ((hr = made.item->Allocate(length)) != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
      made.capacity = length;
    }
  }
  memmgr::IPipelineDataObject* item = made.item.get();
  auto itemDescriptor = made.item.query<memmgr::IRasterBlockDescriptor>();
  if (!itemDescriptor) return platform::E_NOINTERFACE;
  if ((hr = itemDescriptor->CopyFrom(descriptor.get())) != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;

  // The copy's own text: the payload builds its block's document afresh
  // at each asking, and CopyFrom has just asked.
  platform::Bstr blockXml;
  if (itemDescriptor->get_ResultXML(blockXml.put()) == S_OK && !blockXml.is_null()) {
    if (std::optional<std::string> result = SelectBlockResult(blockXml.to_utf8().value_or(""))) {
      std::optional<platform::Bstr> text = platform::Bstr::from_utf8(*result);
      if (!text) return platform::E_OUTOFMEMORY;
      if ((hr = itemDescriptor->put_ResultXML(text->get())) != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
    }
  }

  if (length != 0 && (hr = CopyData(blocks, item, length, fresh)) != S_OK) return hr;
  if ((hr = item->SetDataLength(length)) != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
  if (length == 0) {
    // An empty block stays inside its image unless it ends a side, page or
    // job: losing that mark would run two pages into one image.
    std::int32_t level = 0;
    itemDescriptor->get_BoundaryLevel(&level);
    if (level < 2) itemDescriptor->put_BoundaryLevel(1);
  }
  item->SetBufferSize(size);
  made.bytes = length;
  copy = std::move(made);
  return S_OK;
}

}  // namespace progress_view
