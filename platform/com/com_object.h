// The IUnknown half of an object: a thread-safe reference count, the object
// deleted with its last Release, and QueryInterface over the interfaces the
// object lists (and the interfaces those extend).
//
//   class Stream final : public ComObject<Stream, IStream> { ... };
//   ComPtr<Stream> stream = make_com_object<Stream>(args...);
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/com_ptr.h"

namespace platform {

namespace com_detail {

// `self` seen as the interface `iid` names, searching up through Parent.
template <class I>
void* interface_for(I* self, const IID& iid) noexcept {
  if (iid == I::kIid) return self;
  if constexpr (requires { typename I::Parent; }) {
    using P = typename I::Parent;
    if constexpr (!std::is_same_v<P, IUnknown>) return interface_for<P>(static_cast<P*>(self), iid);
  }
  return nullptr;
}

template <class First, class...>
struct FirstOf {
  using type = First;
};

}  // namespace com_detail

template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() = default;
  // Objects end with their last Release; the destructor is public only so
  // that Release and make_com_object can hold them in a unique_ptr.
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    void* found = nullptr;
    if (iid == IUnknown::kIid) {
      found = static_cast<typename com_detail::FirstOf<Interfaces...>::type*>(this);
    } else {
      ((found = found != nullptr ? found : com_detail::interface_for<Interfaces>(static_cast<Interfaces*>(this), iid)),
       ...);
    }
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    *object = found;
    return S_OK;
  }

  std::uint32_t AddRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

  std::uint32_t Release() noexcept override {
    std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) std::unique_ptr<ComObject> last(this);
    return left;
  }

 private:
  std::atomic<std::uint32_t> refs_{0};
};

// A new object holding one reference. Throws std::bad_alloc like make_unique.
template <class T, class... Args>
ComPtr<T> make_com_object(Args&&... args) {
  auto object = std::make_unique<T>(std::forward<Args>(args)...);
  object->AddRef();
  return ComPtr<T>::attach(object.release());
}

// Hands out `object` as the interface `iid` names, through *out.
template <class T>
HRESULT query_out(const ComPtr<T>& object, const IID& iid, void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!object) return E_UNEXPECTED;
  return object->QueryInterface(iid, out);
}

}  // namespace platform
