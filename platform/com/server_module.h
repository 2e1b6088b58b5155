// What an in-process server needs to serve its classes: the count of its
// live objects and server locks that DllCanUnloadNow reports, and a class
// object that creates one class.
#pragma once

#include <atomic>
#include <functional>

#include "platform/com/com_object.h"

namespace platform {

// One per server module: objects and locks that keep it loaded.
class ServerUsage {
 public:
  void add() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  void remove() noexcept { count_.fetch_sub(1, std::memory_order_acq_rel); }
  bool in_use() const noexcept { return count_.load(std::memory_order_acquire) > 0; }
  // DllCanUnloadNow's answer.
  HRESULT can_unload() const noexcept { return in_use() ? S_FALSE : S_OK; }

 private:
  std::atomic<long> count_{0};
};

// Counts its owner object as a user of the server for the owner's life.
class ServerUsageHold {
 public:
  explicit ServerUsageHold(ServerUsage& usage) noexcept : usage_(usage) { usage_.add(); }
  ~ServerUsageHold() { usage_.remove(); }
  ServerUsageHold(const ServerUsageHold&) = delete;
  ServerUsageHold& operator=(const ServerUsageHold&) = delete;

 private:
  ServerUsage& usage_;
};

// Creates a new object and hands it out as `iid`; the HRESULT of a failure.
using ObjectCreator = std::function<HRESULT(const IID& iid, void** object)>;

// The class object of one class. It counts as a user of its server itself,
// as do the locks taken through LockServer.
class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
 public:
  ClassFactory(ServerUsage& usage, ObjectCreator create) : usage_(usage), hold_(usage), create_(std::move(create)) {}

  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
      return create_(iid, object);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }

  HRESULT LockServer(std::int32_t lock) noexcept override {
    if (lock != 0) {
      usage_.add();
    } else {
      usage_.remove();
    }
    return S_OK;
  }

 private:
  ServerUsage& usage_;
  ServerUsageHold hold_;
  ObjectCreator create_;
};

// An ObjectCreator for a class whose objects are made by make_com_object<T>(args...).
template <class T, class... Args>
ObjectCreator creator_of(Args... args) {
  return [args...](const IID& iid, void** object) -> HRESULT {
    return query_out(make_com_object<T>(args...), iid, object);
  };
}

}  // namespace platform

namespace platform {

// Runs an interface method's body: no exception leaves it, a failure inside
// is its HRESULT (E_OUTOFMEMORY for want of memory, E_FAIL otherwise).
template <class Call>
HRESULT guarded_call(Call&& call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace platform

// The entry points a server module exports (DllGetClassObject, ...).
#define COM_SERVER_EXPORT extern "C" __attribute__((visibility("default")))
