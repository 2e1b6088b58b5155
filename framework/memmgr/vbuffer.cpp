// VBuffer over the platform's file mappings.
#include "framework/memmgr/vbuffer.h"

#include <new>

#include "framework/memmgr/memmgr_objects.h"
#include "platform/process/session.h"
#include "platform/text/case_fold.h"
#include "platform/text/utf.h"

namespace memmgr {

using namespace platform;

namespace {

// Gives callers one named file mapping and hands out windows into it. Create or SetName attaches
// the mapping; the first MapView maps all of it as a single view, and a window is an address
// inside that view, counted in windows_. Close and UnmapView both drop the view once the mapping
// is closed and no window is open, whichever of them comes last. One mutex guards the name,
// mapping, size, view and counts. Name prefixes are compared without regard to case.
bool has_prefix(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && iequals(name.substr(0, prefix.size()), prefix);
}

// No value means a null BSTR or text that does not convert; an empty BSTR gives an empty string,
// which Create accepts and SetName refuses.
std::optional<std::string> utf8_of(BSTR name) {
  if (name == nullptr) return std::nullopt;
  return utf16_to_utf8(std::u16string_view(name, SysStringLen(name)));
}

}  // namespace

std::string qualified_mapping_name(std::string_view name) {
  // Names that already carry a namespace pass unchanged, so qualifying a name twice does no harm.
  if (name.empty() || has_prefix(name, "Global\\") || has_prefix(name, "Session\\")) return std::string(name);
  // Drops the six characters of the prefix: "Local\scan" in session 2 becomes "Session\2\scan".
  if (has_prefix(name, "Local\\")) name.remove_prefix(6);
  SessionId session = current_session_id();
  if (session == kServiceSession) return "Global\\" + std::string(name);
  return "Session\\" + std::to_string(session) + "\\" + std::string(name);
}

VBuffer::VBuffer() : hold_(memmgr_usage()) {}

HRESULT VBuffer::GetName(BSTR* name) noexcept {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  std::lock_guard<std::mutex> hold(mutex_);
  std::optional<Bstr> text = Bstr::from_utf8(name_);
  if (!text) return E_UNEXPECTED;
  *name = text->release();
  // A null BSTR is a failed allocation only if there was text to copy. The name outlives Close,
  // which does not clear it.
  return name_.empty() || *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT VBuffer::SetName(BSTR name) noexcept {
  try {
    std::optional<std::string> utf8 = utf8_of(name);
    if (!utf8 || utf8->empty()) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(mutex_);
    // Windows left open after Close still point into the old view, and ensure_view would hand that
    // view out for the new mapping.
    if (mapping_ || !windows_.empty()) return E_UNEXPECTED;
    // The name is passed on as given, without qualification, so callers need the full name that
    // GetName reports after Create.
    Created<FileMapping> opened = FileMapping::open(*utf8, MappingAccess::kReadWrite);
    if (!opened.ok()) return HRESULT_FROM_WIN32(opened.error);
    mapping_ = std::move(opened.object);
    size_ = mapping_.size();
    name_ = *utf8;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT VBuffer::Create(std::uint64_t size, BSTR name) noexcept {
  try {
    std::optional<std::string> utf8 = utf8_of(name);
    if (!utf8 || size == 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(mutex_);
    if (mapping_ || !windows_.empty()) return E_UNEXPECTED;
    std::string qualified = qualified_mapping_name(*utf8);
    Created<FileMapping> created = FileMapping::create(qualified, size);
    if (!created.ok()) return HRESULT_FROM_WIN32(created.error);
    // A mapping that already exists is not adopted, since its size may differ from the one asked
    // for; SetName is the way to join it.
    if (created.already_existed) return HRESULT_FROM_WIN32(kErrorAlreadyExists);
    mapping_ = std::move(created.object);
    size_ = size;
    name_ = std::move(qualified);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT VBuffer::Close() noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  mapping_.close();
  // Open windows keep the view alive and usable; the last UnmapView then removes it.
  if (windows_.empty()) view_.unmap();
  return S_OK;
}

// The caller must hold mutex_.
HRESULT VBuffer::ensure_view() {
  if (view_.valid()) return S_OK;
  if (!mapping_) return E_UNEXPECTED;
  if (size_ > static_cast<std::uint64_t>(SIZE_MAX)) return E_OUTOFMEMORY;
  Win32Error error = kErrorSuccess;
  view_ = mapping_.map_view(MappingAccess::kReadWrite, 0, static_cast<std::size_t>(size_), &error);
  if (!view_.valid()) return error == kErrorFileInvalid ? HRESULT_FROM_WIN32(error) : E_OUTOFMEMORY;
  return S_OK;
}

HRESULT VBuffer::MapView(std::uint64_t offset, std::uint64_t length, std::uint8_t** address) noexcept {
  if (address == nullptr) return E_POINTER;
  *address = nullptr;
  try {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!mapping_ && !view_.valid()) return E_UNEXPECTED;
    // Subtracting avoids the overflow of offset + length, and the test before it keeps the
    // difference positive: with size 100 and offset 90, length 10 passes and 11 fails.
    if (length == 0 || offset >= size_ || length > size_ - offset) return E_INVALIDARG;
    HRESULT hr = ensure_view();
    if (FAILED(hr)) return hr;
    if (view_.lost()) return HRESULT_FROM_WIN32(kErrorFileInvalid);
    std::uint8_t* window = reinterpret_cast<std::uint8_t*>(view_.data()) + offset;
    // Equal offsets give equal addresses, so a count is kept and each MapView needs its own
    // UnmapView.
    ++windows_[window];
    *address = window;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// A window of a view that another holder shrank meanwhile is given back
// all the same; the error says that what was written there is lost.
HRESULT VBuffer::UnmapView(std::uint8_t* address) noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = windows_.find(address);
  if (it == windows_.end()) return E_INVALIDARG;
  // Read before the view may be unmapped below.
  const bool lost = view_.lost();
  if (--it->second == 0) windows_.erase(it);
  if (windows_.empty() && !mapping_) view_.unmap();
  return lost ? HRESULT_FROM_WIN32(kErrorFileInvalid) : S_OK;
}

HRESULT VBuffer::GetSize(std::uint64_t* size) noexcept {
  if (size == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(mutex_);
  *size = mapping_ || view_.valid() ? size_ : 0;
  return mapping_ || view_.valid() ? S_OK : E_UNEXPECTED;
}

}  // namespace memmgr
