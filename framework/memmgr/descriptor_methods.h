// IRasterBlockDescriptor implemented once over a place that keeps the
// values. `Store` provides:
//   HRESULT load_values(DescriptorValues&);
//   HRESULT store_value(Field, std::int32_t);
//   HRESULT store_copy(const DescriptorValues&, BSTR xml);   // CopyFrom
//   HRESULT load_result_xml(BSTR*);
//   HRESULT store_result_xml(BSTR);
#pragma once

#include <array>
#include <mutex>

#include "framework/memmgr/descriptor_record.h"
#include "framework/memmgr/memmgr_interfaces.h"
#include "platform/text/bstr.h"

namespace memmgr {

using DescriptorGetter = HRESULT (IRasterBlockDescriptor::*)(std::int32_t*) noexcept;

// The getters in field order, to read any descriptor's values.
inline constexpr std::array<DescriptorGetter, kFieldCount> kDescriptorGetters = {
    &IRasterBlockDescriptor::get_Compression,  &IRasterBlockDescriptor::get_PixelFormat,
    &IRasterBlockDescriptor::get_Interleave,   &IRasterBlockDescriptor::get_Alignment,
    &IRasterBlockDescriptor::get_LineOrder,    &IRasterBlockDescriptor::get_PixelOrder,
    &IRasterBlockDescriptor::get_PixelGender,  &IRasterBlockDescriptor::get_BitOrder,
    &IRasterBlockDescriptor::get_BytesPerLine, &IRasterBlockDescriptor::get_Page,
    &IRasterBlockDescriptor::get_Image,        &IRasterBlockDescriptor::get_Side,
    &IRasterBlockDescriptor::get_LineOffset,   &IRasterBlockDescriptor::get_NumberOfLines,
    &IRasterBlockDescriptor::get_Left,         &IRasterBlockDescriptor::get_Top,
    &IRasterBlockDescriptor::get_Width,        &IRasterBlockDescriptor::get_Length,
    &IRasterBlockDescriptor::get_XResolution,  &IRasterBlockDescriptor::get_YResolution,
    &IRasterBlockDescriptor::get_ErrorCode,    &IRasterBlockDescriptor::get_BoundaryLevel,
    &IRasterBlockDescriptor::get_BitsPerPixel, &IRasterBlockDescriptor::get_LinesPerSide,
    &IRasterBlockDescriptor::get_SideOrder,
};

// Every value of `source`, through its interface.
inline HRESULT read_descriptor(IRasterBlockDescriptor* source, DescriptorValues& values) noexcept {
  // Position i in the getter table fills `values[i]`, so the table must keep the order of `Field`.
  // The first failure ends the loop and leaves the later values unread.
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    HRESULT hr = (source->*kDescriptorGetters[i])(&values.values[i]);
    if (platform::FAILED(hr)) return hr;
  }
  return platform::S_OK;
}

// `Store` is the class that finally derives from this one, so its storage methods are reached by a
// cast and not through virtual calls. `BlockDescriptor`, for one, inherits them from
// `OwnedDescriptor`.
template <class Store>
class DescriptorMethods : public IRasterBlockDescriptor {
 public:
// Name is pasted into the method names and the field constant: Compression gives `get_Compression`
// and `put_Compression` over `Field::kCompression`. A new property also needs its getter in
// `kDescriptorGetters`, or copies will leave it out.
#define MEMMGR_PROPERTY_METHODS(Name)                                                        \
  HRESULT get_##Name(std::int32_t* value) noexcept override { return get(Field::k##Name, value); } \
  HRESULT put_##Name(std::int32_t value) noexcept override { return store().store_value(Field::k##Name, value); }

  MEMMGR_PROPERTY_METHODS(Compression)
  MEMMGR_PROPERTY_METHODS(PixelFormat)
  MEMMGR_PROPERTY_METHODS(Interleave)
  MEMMGR_PROPERTY_METHODS(Alignment)
  MEMMGR_PROPERTY_METHODS(LineOrder)
  MEMMGR_PROPERTY_METHODS(PixelOrder)
  MEMMGR_PROPERTY_METHODS(PixelGender)
  MEMMGR_PROPERTY_METHODS(BitOrder)
  MEMMGR_PROPERTY_METHODS(BytesPerLine)
  MEMMGR_PROPERTY_METHODS(Page)
  MEMMGR_PROPERTY_METHODS(Image)
  MEMMGR_PROPERTY_METHODS(Side)
  MEMMGR_PROPERTY_METHODS(LineOffset)
  MEMMGR_PROPERTY_METHODS(NumberOfLines)
  MEMMGR_PROPERTY_METHODS(Left)
  MEMMGR_PROPERTY_METHODS(Top)
  MEMMGR_PROPERTY_METHODS(Width)
  MEMMGR_PROPERTY_METHODS(Length)
  MEMMGR_PROPERTY_METHODS(XResolution)
  MEMMGR_PROPERTY_METHODS(YResolution)
  MEMMGR_PROPERTY_METHODS(ErrorCode)
  MEMMGR_PROPERTY_METHODS(BoundaryLevel)
  MEMMGR_PROPERTY_METHODS(BitsPerPixel)
  MEMMGR_PROPERTY_METHODS(LinesPerSide)
  MEMMGR_PROPERTY_METHODS(SideOrder)
#undef MEMMGR_PROPERTY_METHODS

  HRESULT CopyTo(IRasterBlockDescriptor* target) noexcept override {
    if (target == nullptr) return platform::E_POINTER;
    // The target does the copying and reads this object through the interface, so it may keep its
    // values in a different kind of store.
    return target->CopyFrom(this);
  }

  // Everything is read from the source before a single `store_copy`, so a failed read leaves this
  // object as it was. No lock of `OwnedDescriptor` is held between those calls, so copying an
  // object onto itself doesn't deadlock.
  HRESULT CopyFrom(IRasterBlockDescriptor* source) noexcept override {
    if (source == nullptr) return platform::E_POINTER;
    DescriptorValues values;
    HRESULT hr = read_descriptor(source, values);
    if (platform::FAILED(hr)) return hr;
    platform::Bstr xml;
    hr = source->get_ResultXML(xml.put());
    // S_FALSE, the answer of a source without result XML, is a success code. `xml` then stays
    // null, and the copy clears whatever XML this object had.
    if (platform::FAILED(hr)) return hr;
    return store().store_copy(values, xml.get());
  }

  HRESULT get_ResultXML(BSTR* xml) noexcept override {
    if (xml == nullptr) return platform::E_POINTER;
    *xml = nullptr;
    // The output was set to null first, so a store that has no XML can return without touching it.
    return store().load_result_xml(xml);
  }
  HRESULT put_ResultXML(BSTR xml) noexcept override { return store().store_result_xml(xml); }

 protected:
  // Protected, so code outside can't delete an object through this base.
  ~DescriptorMethods() = default;

 private:
  // The cast is valid only while `Store` derives from `DescriptorMethods<Store>`, directly or
  // through another base.
  Store& store() { return static_cast<Store&>(*this); }

  // Loads the whole set of values to return one, which spares the store a method for single
  // fields. On failure `*value` is left untouched.
  HRESULT get(Field field, std::int32_t* value) noexcept {
    if (value == nullptr) return platform::E_POINTER;
    DescriptorValues values;
    HRESULT hr = store().load_values(values);
    if (platform::FAILED(hr)) return hr;
    *value = values.get(field);
    return platform::S_OK;
  }
};

// A copy of `xml` (null stays null); false when memory runs out.
inline bool copy_bstr(BSTR xml, platform::Bstr& into) noexcept {
  if (xml == nullptr) {
    into.reset();
    return true;
  }
  // The length is passed on, so zero characters inside the text survive, and an empty string stays
  // different from null. `into` changes only once the copy exists, so running out of memory keeps
  // the old text.
  BSTR copy = platform::SysAllocStringLen(xml, platform::SysStringLen(xml));
  if (copy == nullptr) return false;
  into.reset(copy);
  return true;
}

}  // namespace memmgr

namespace memmgr {

// Descriptor values kept by the object itself (a store for DescriptorMethods).
class OwnedDescriptor {
 public:
  // Copies the whole set under the lock, so a reader can't see half of a `store_copy`.
  HRESULT load_values(DescriptorValues& values) {
    std::lock_guard<std::mutex> hold(mutex_);
    values = values_;
    return platform::S_OK;
  }
  HRESULT store_value(Field field, std::int32_t value) {
    std::lock_guard<std::mutex> hold(mutex_);
    values_.set(field, value);
    return platform::S_OK;
  }
  HRESULT store_copy(const DescriptorValues& values, BSTR xml) {
    std::lock_guard<std::mutex> hold(mutex_);
    // The XML goes first because its allocation is the step that can fail; on failure both the old
    // XML and the old values remain.
    if (!copy_bstr(xml, xml_)) return platform::E_OUTOFMEMORY;
    values_ = values;
    return platform::S_OK;
  }
  HRESULT load_result_xml(BSTR* xml) {
    std::lock_guard<std::mutex> hold(mutex_);
    // No XML is not an error: the caller gets S_FALSE and keeps the null that `get_ResultXML` put
    // in the output.
    if (xml_.is_null()) return platform::S_FALSE;
    *xml = platform::SysAllocStringLen(xml_.get(), xml_.length());
    // The caller receives a copy of its own, so a later store can't change or free the text it
    // holds.
    return *xml != nullptr ? platform::S_OK : platform::E_OUTOFMEMORY;
  }
  HRESULT store_result_xml(BSTR xml) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Storing null clears the XML, after which loading it gives S_FALSE again.
    return copy_bstr(xml, xml_) ? platform::S_OK : platform::E_OUTOFMEMORY;
  }

 private:
  // Guards the values and the XML together. It is not recursive, so a method holding it must not
  // call another one of this class.
  std::mutex mutex_;
  DescriptorValues values_;
  // Null means that no result XML is set.
  platform::Bstr xml_;
};

}  // namespace memmgr
