// IUnknown and IClassFactory, the two interfaces every object and every
// class object answers. Interfaces are abstract structs that name their id
// (kIid) and the interface they extend (Parent), so QueryInterface can also
// answer for the parents.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace platform {

struct IUnknown {
  static constexpr IID kIid = guid("{00000000-0000-0000-C000-000000000046}");

  virtual HRESULT QueryInterface(const IID& iid, void** object) noexcept = 0;
  virtual std::uint32_t AddRef() noexcept = 0;
  virtual std::uint32_t Release() noexcept = 0;

 protected:
  // Objects go with their last Release, never through an interface pointer.
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{00000001-0000-0000-C000-000000000046}");

  // CLASS_E_NOAGGREGATION for an outer object: no class here aggregates.
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) noexcept = 0;
  virtual HRESULT LockServer(std::int32_t lock) noexcept = 0;

 protected:
  ~IClassFactory() = default;
};

// Class contexts (CLSCTX) and class-object registration flags (REGCLS).
inline constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr std::uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr std::uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr std::uint32_t CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr std::uint32_t CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr std::uint32_t CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

inline constexpr std::uint32_t REGCLS_SINGLEUSE = 0;
inline constexpr std::uint32_t REGCLS_MULTIPLEUSE = 1;

// VARIANT_BOOL: true is all bits set.
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

}  // namespace platform
