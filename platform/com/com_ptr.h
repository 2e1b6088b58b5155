// ComPtr: the single owner of one interface reference. Copies AddRef,
// destruction and reset Release, so every reference is released exactly once.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/com/unknown.h"

namespace platform {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a reference of its own on `pointer`.
  explicit ComPtr(T* pointer) noexcept : pointer_(pointer) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.pointer_) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).swap(*this);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adopts a reference the caller already owns.
  static ComPtr attach(T* owned) noexcept {
    ComPtr result;
    result.pointer_ = owned;
    return result;
  }

  T* get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  T& operator*() const noexcept { return *pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }

  void reset() noexcept {
    if (T* old = std::exchange(pointer_, nullptr)) old->Release();
  }
  // Gives up the reference without releasing it.
  T* detach() noexcept { return std::exchange(pointer_, nullptr); }
  // Releases what is held and hands out the slot for an out-parameter.
  T** put() noexcept {
    reset();
    return &pointer_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  // A new reference for an out-parameter; E_POINTER for null.
  HRESULT copy_to(T** out) const noexcept {
    if (out == nullptr) return E_POINTER;
    *out = pointer_;
    if (pointer_ != nullptr) pointer_->AddRef();
    return S_OK;
  }

  // QueryInterface for another interface; null when the object lacks it.
  template <class U>
  ComPtr<U> query() const noexcept {
    ComPtr<U> result;
    if (pointer_ != nullptr) pointer_->QueryInterface(U::kIid, result.put_void());
    return result;
  }

  void swap(ComPtr& other) noexcept { std::swap(pointer_, other.pointer_); }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.pointer_ == b.pointer_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.pointer_ == nullptr; }

 private:
  T* pointer_ = nullptr;
};

}  // namespace platform
