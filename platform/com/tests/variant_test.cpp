// Variants and byte arrays as the HAL interface passes them: each way an
// array can be wrong is told apart, and clearing frees everything (ASan).
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace platform {
namespace {

// Exercises byte arrays, general SAFEARRAYs and the owning Variant wrapper, mostly by damaging or
// locking a sound array and checking the exact result code. The byte-array tests alter the
// descriptor directly, as a caller across the interface could, and the later tests cover bounds,
// locks, resizing, copying and moving. Variant frees what it holds at the end of its scope, so a
// test has to leave it in a state that can be cleared.
TEST(ByteArrays, EachFaultIsToldApart) {
  struct Case {
    const char* what;
    std::function<void(VARIANT&)> spoil;
    ByteArrayFault expected;
  };
  // Each array has 16 bytes of data, so a count of 17 reaches one byte past it and is a fault,
  // while a count of 5 stays inside and is accepted.
  const Case cases[] = {
      {"sound", [](VARIANT&) {}, ByteArrayFault::kNone},
      {"type VT_UI4", [](VARIANT& v) { v.vt = VT_ARRAY | VT_UI4; }, ByteArrayFault::kWrongType},
      {"not an array", [](VARIANT& v) { v.vt = VT_UI1; }, ByteArrayFault::kWrongType},
      {"two dimensions", [](VARIANT& v) { v.parray->cDims = 2; }, ByteArrayFault::kWrongDimensions},
      {"no dimensions", [](VARIANT& v) { v.parray->cDims = 0; }, ByteArrayFault::kWrongDimensions},
      {"element size 2", [](VARIANT& v) { v.parray->cbElements = 2; }, ByteArrayFault::kWrongElementSize},
      {"lower bound 1", [](VARIANT& v) { v.parray->rgsabound[0].lLbound = 1; }, ByteArrayFault::kWrongLowerBound},
      {"count grown past the data", [](VARIANT& v) { v.parray->rgsabound[0].cElements = 17; },
       ByteArrayFault::kCountBeyondData},
      {"count shrunk", [](VARIANT& v) { v.parray->rgsabound[0].cElements = 5; }, ByteArrayFault::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Variant v;
    ASSERT_EQ(make_byte_array(v.get(), 16, FADF_FIXEDSIZE), S_OK);
    VARIANT& raw = *v.get();
    // This copies the descriptor itself, including its single bound, so a spoiled field can be
    // restored later.
    const auto kept = *raw.parray;
    c.spoil(raw);
    EXPECT_EQ(check_byte_array(raw), c.expected);
    // Readers get an empty span for exactly the faulty cases, so damaged bounds never lead to a
    // read.
    EXPECT_EQ(byte_array_bytes(raw).empty(), c.expected != ByteArrayFault::kNone);
    // Put the descriptor back (type included) so the scope clears it.
    raw.vt = VT_ARRAY | VT_UI1;
    // The shrunk count is not a fault and stays at 5, so the scope's end also clears an array
    // whose count is below its allocation.
    if (c.expected != ByteArrayFault::kNone) *raw.parray = kept;
  }
  // The type says byte array but the pointer is null, which has a fault of its own.
  Variant null_array;
  null_array.get()->vt = VT_ARRAY | VT_UI1;
  EXPECT_EQ(check_byte_array(null_array.value()), ByteArrayFault::kNoArray);
}

TEST(ByteArrays, ShrunkCountIsWhatReadersSeeAndTheWholeDataIsFreed) {
  Variant v;
  ASSERT_EQ(make_byte_array(v.get(), 4096, FADF_FIXEDSIZE), S_OK);
  std::memset(v.get()->parray->pvData, 0xAB, 4096);
  v.get()->parray->rgsabound[0].cElements = 10;  // what a writer reports back
  auto bytes = byte_array_bytes(v.value());
  ASSERT_EQ(bytes.size(), 10u);
  EXPECT_EQ(bytes[9], 0xAB);
  SAFEARRAYBOUND grow{8192, 0};
  // FADF_FIXEDSIZE forbids resizing, even though the bound itself is well formed.
  EXPECT_EQ(SafeArrayRedim(v.get()->parray, &grow), E_INVALIDARG);  // fixed size
  EXPECT_EQ(VariantClear(v.get()), S_OK);
  EXPECT_EQ(v.type(), VT_EMPTY);
}

TEST(ByteArrays, CreationRefusesWhatItCannotHold) {
  Variant v;
  EXPECT_EQ(make_byte_array(v.get(), 0xFFFFFFFFu), E_OUTOFMEMORY);
  EXPECT_EQ(v.type(), VT_EMPTY);
  // 0x10000 times 0x10000 is 2^32 elements, and at 8 bytes each that makes 2^35 bytes, more than a
  // 32-bit size can hold.
  SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I8, 2, huge), nullptr);
  // VT_EMPTY has no element size, so there is nothing to allocate from.
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 4), nullptr);
  SAFEARRAY* none = nullptr;
  EXPECT_EQ(SafeArrayAllocDescriptor(0, &none), E_INVALIDARG);
}

TEST(SafeArrays, BoundsLockingAndRedim) {
  // Five elements from lower bound -2 have the indexes -2 to 2, so the upper bound is -2 + 5 - 1 =
  // 2.
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, -2, 5);
  ASSERT_NE(array, nullptr);
  std::int32_t low = 0, high = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &low), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &high), S_OK);
  EXPECT_EQ(low, -2);
  EXPECT_EQ(high, 2);
  // Dimensions are numbered from 1, and this array has only one.
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &low), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetElemsize(array), 4u);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  // Raw data is indexed from 0 whatever the lower bound, so slot 4 is the element with index 2.
  static_cast<std::int32_t*>(data)[4] = 77;
  // While the data is accessed the array is locked, and neither destroying nor resizing may pull
  // the memory away from the holder of the pointer.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  SAFEARRAYBOUND longer{9, -2};
  EXPECT_EQ(SafeArrayRedim(array, &longer), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  // The lock count is already back at zero, so a second release is an error.
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);

  // The array grows from 5 to 9 elements: slot 4 keeps its 77 and the added slots, up to 8, read
  // as zero.
  ASSERT_EQ(SafeArrayRedim(array, &longer), S_OK);
  EXPECT_EQ(static_cast<std::int32_t*>(array->pvData)[4], 77);
  EXPECT_EQ(static_cast<std::int32_t*>(array->pvData)[8], 0);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(Variants, ClearAndCopyOwnTheirArrays) {
  Variant source;
  ASSERT_EQ(make_byte_array(source.get(), 3), S_OK);
  std::memcpy(source.get()->parray->pvData, "abc", 3);
  Variant copy;
  ASSERT_EQ(VariantCopy(copy.get(), source.get()), S_OK);
  // The copy has a descriptor and data of its own, so both variants can be cleared independently.
  EXPECT_NE(copy.get()->parray, source.get()->parray);
  EXPECT_EQ(std::memcmp(copy.get()->parray->pvData, "abc", 3), 0);
  // Copying over a destination frees what it held.
  ASSERT_EQ(VariantCopy(copy.get(), Variant::of_i8(-5).get()), S_OK);
  EXPECT_EQ(copy.type(), VT_I8);
  EXPECT_EQ(copy.value().llVal, -5);

  Variant moved = std::move(source);
  // The moved-from variant is empty, which leaves the array with one owner and one release.
  EXPECT_EQ(source.type(), VT_EMPTY);
  EXPECT_EQ(check_byte_array(moved.value()), ByteArrayFault::kNone);

  VARIANT foreign;
  foreign.vt = 8;  // VT_BSTR: outside the subset
  EXPECT_EQ(VariantClear(&foreign), DISP_E_BADVARTYPE);
  // A refused clear leaves the type as it was.
  EXPECT_EQ(foreign.vt, 8);
  EXPECT_EQ(Variant::of_ui4(7).value().ulVal, 7u);
  EXPECT_EQ(Variant::of_i4(-1).value().lVal, -1);

  Variant locked;
  ASSERT_EQ(make_byte_array(locked.get(), 1), S_OK);
  void* data = nullptr;
  SafeArrayAccessData(locked.get()->parray, &data);
  EXPECT_EQ(VariantClear(locked.get()), DISP_E_ARRAYISLOCKED);
  // The lock must be released before the scope ends, or the destructor could not free the array
  // either.
  SafeArrayUnaccessData(locked.get()->parray);
}

}  // namespace
}  // namespace platform
