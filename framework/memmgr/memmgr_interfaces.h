// The memory manager's objects as the scan path uses them: named buffers
// (VBuffer), a buffer divided into raster blocks with a descriptor per block
// (RasterBlocks, RasterBlockDescriptor), pipeline copies of a block
// (PipelineDataObject) and the pipeline's stop request (activity status).
// The HAL, the in-process module and the progress view share these
// declarations; the objects come from the memory-manager server by class id.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/text/bstr.h"

namespace memmgr {

using platform::BSTR;
using platform::CLSID;
using platform::guid;
using platform::HRESULT;
using platform::IID;
using platform::IUnknown;
using platform::VARIANT_BOOL;

inline constexpr CLSID CLSID_VBuffer = guid("{C289EC9A-8AE8-4068-8DF3-D45BE383F8FD}");
inline constexpr CLSID CLSID_RasterBlocks = guid("{8B4AE5ED-4BC2-4F21-8BCC-75B66F8F954F}");
inline constexpr CLSID CLSID_RasterBlockDescriptor = guid("{1760550B-E0AB-45DD-89F8-CC018A39AB61}");
inline constexpr CLSID CLSID_PipelineDataObject = guid("{5F28F49D-00F6-40FD-976A-4762C172BD12}");
inline constexpr CLSID CLSID_ActivityStatus = guid("{0D6C4A1E-93B7-4F52-A8E1-5C2F7B9D3A64}");

// What every buffer answers: its mapping's name.
struct IVBufferName : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{27A951DB-DDA0-4EC8-9CA7-B5A1D444897D}");
  // The name other processes open the mapping by (with its namespace).
  virtual HRESULT GetName(BSTR* name) noexcept = 0;

 protected:
  ~IVBufferName() = default;
};

// One named file mapping. The creating process names it with Create; any
// other process opens the same mapping with SetName. Each object holds one
// handle; the mapping and its name last while any process holds one.
struct IVBuffer : IVBufferName {
  using Parent = IVBufferName;
  static constexpr IID kIid = guid("{9CE93572-5035-42B7-8CA1-167896CFF395}");

  // Opens the existing mapping `name` for reading and writing:
  // 0x80070002 when there is none, 0x80070005 for another user's.
  virtual HRESULT SetName(BSTR name) noexcept = 0;
  // Creates a new mapping of `size` bytes. A name without a namespace is
  // the creator's session's; 0x800700B7 when the name is taken already
  // (nothing is shared by accident).
  virtual HRESULT Create(std::uint64_t size, BSTR name) noexcept = 0;
  // Drops this object's handle; windows still mapped stay valid.
  virtual HRESULT Close() noexcept = 0;
  // A window of `length` bytes at any `offset`; E_INVALIDARG outside the mapping.
  virtual HRESULT MapView(std::uint64_t offset, std::uint64_t length, std::uint8_t** address) noexcept = 0;
  // Ends a window by the address MapView gave.
  virtual HRESULT UnmapView(std::uint8_t* address) noexcept = 0;
  virtual HRESULT GetSize(std::uint64_t* size) noexcept = 0;

 protected:
  ~IVBuffer() = default;
};

// The description of one raster block. Properties come in get/put pairs.
#define MEMMGR_DESCRIPTOR_PROPERTY(Name)                                  \
  virtual HRESULT get_##Name(std::int32_t* value) noexcept = 0; \
  virtual HRESULT put_##Name(std::int32_t value) noexcept = 0;

struct IRasterBlockDescriptor : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{74C40AE0-274B-49AF-99BA-F3DFCC744A8D}");

  MEMMGR_DESCRIPTOR_PROPERTY(Compression)
  MEMMGR_DESCRIPTOR_PROPERTY(PixelFormat)
  MEMMGR_DESCRIPTOR_PROPERTY(Interleave)
  MEMMGR_DESCRIPTOR_PROPERTY(Alignment)
  MEMMGR_DESCRIPTOR_PROPERTY(LineOrder)
  MEMMGR_DESCRIPTOR_PROPERTY(PixelOrder)
  MEMMGR_DESCRIPTOR_PROPERTY(PixelGender)
  MEMMGR_DESCRIPTOR_PROPERTY(BitOrder)
  MEMMGR_DESCRIPTOR_PROPERTY(BytesPerLine)
  MEMMGR_DESCRIPTOR_PROPERTY(Page)
  MEMMGR_DESCRIPTOR_PROPERTY(Image)
  MEMMGR_DESCRIPTOR_PROPERTY(Side)
  MEMMGR_DESCRIPTOR_PROPERTY(LineOffset)
  MEMMGR_DESCRIPTOR_PROPERTY(NumberOfLines)
  MEMMGR_DESCRIPTOR_PROPERTY(Left)
  MEMMGR_DESCRIPTOR_PROPERTY(Top)
  MEMMGR_DESCRIPTOR_PROPERTY(Width)
  MEMMGR_DESCRIPTOR_PROPERTY(Length)
  MEMMGR_DESCRIPTOR_PROPERTY(XResolution)
  MEMMGR_DESCRIPTOR_PROPERTY(YResolution)
  MEMMGR_DESCRIPTOR_PROPERTY(ErrorCode)
  MEMMGR_DESCRIPTOR_PROPERTY(BoundaryLevel)
  // Copies every property (and the result XML) to or from another descriptor.
  virtual HRESULT CopyTo(IRasterBlockDescriptor* target) noexcept = 0;
  virtual HRESULT CopyFrom(IRasterBlockDescriptor* source) noexcept = 0;
  MEMMGR_DESCRIPTOR_PROPERTY(BitsPerPixel)
  // The result XML; S_FALSE with a null string when there is none.
  virtual HRESULT get_ResultXML(BSTR* xml) noexcept = 0;
  virtual HRESULT put_ResultXML(BSTR xml) noexcept = 0;
  MEMMGR_DESCRIPTOR_PROPERTY(LinesPerSide)
  MEMMGR_DESCRIPTOR_PROPERTY(SideOrder)

 protected:
  ~IRasterBlockDescriptor() = default;
};

#undef MEMMGR_DESCRIPTOR_PROPERTY

// A VBuffer divided into equal raster blocks, with a current block. The
// blocks, their filled counts, boundaries and descriptors live in the
// mapping, so a process that attaches to the same VBuffer by name (the HAL)
// writes what the creating process reads.
//
// The object also answers IRasterBlockDescriptor for its current block:
// properties, CopyFrom, ErrorCode and BoundaryLevel act on that block. Its
// result XML is the payload's: put_ResultXML takes the `Operation` document
// of a whole read, and get_ResultXML gives an `Operation` document holding
// only the current block's `Result` elements. A block's results are counted
// as they are written: each descriptor copied into the block and each error
// code set on it stands for one `Result` of the document, in order.
struct IRasterBlocks : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{2F15DFE8-4E39-42D9-9EEA-9B3E2811EF50}");

  // Creates a VBuffer of its own for `block_count` blocks of `block_size`
  // bytes; E_INVALIDARG for 0 or a size that can't be had.
  virtual HRESULT Init(std::uint64_t block_size, std::uint32_t block_count) noexcept = 0;
  // Attaches to the blocks in an existing VBuffer (opened by name). A buffer
  // that holds no blocks, or whose block header is damaged or claims more
  // than the buffer holds, is refused (0x8007000B, 0x8007000D).
  virtual HRESULT Attach(IVBuffer* buffer) noexcept = 0;
  // The first block, or the next one; S_FALSE when there is none.
  virtual HRESULT FirstBlock() noexcept = 0;
  virtual HRESULT NextBlock() noexcept = 0;
  // Empties every block and makes the first one current, for writing.
  virtual HRESULT Prepare() noexcept = 0;
  // A window of the current block.
  virtual HRESULT MapView(std::uint64_t offset, std::uint64_t length, std::uint8_t** address) noexcept = 0;
  virtual HRESULT UnmapView(std::uint8_t* address) noexcept = 0;
  virtual HRESULT GetVBuffer(IVBuffer** buffer) noexcept = 0;
  virtual HRESULT GetBlockCount(std::uint32_t* count) noexcept = 0;
  virtual HRESULT GetBlockSize(std::uint64_t* size) noexcept = 0;
  // Bytes filled in the current block.
  virtual HRESULT GetFilled(std::uint64_t* filled) noexcept = 0;
  virtual HRESULT SetFilled(std::uint64_t filled) noexcept = 0;
  // The boundary level the payload reached (the last one set on a block).
  virtual HRESULT GetBoundary(std::int32_t* level) noexcept = 0;
  virtual HRESULT SetBoundary(std::int32_t level) noexcept = 0;
  // The current block's boundary level (also the payload's from then on).
  virtual HRESULT GetBlockBoundary(std::int32_t* level) noexcept = 0;
  virtual HRESULT SetBlockBoundary(std::int32_t level) noexcept = 0;
  // Data that came with the payload beside the raster (copied in).
  virtual HRESULT SetFrontData(const std::uint8_t* data, std::uint64_t count) noexcept = 0;
  virtual HRESULT GetFrontData(const std::uint8_t** data, std::uint64_t* count) noexcept = 0;
  virtual HRESULT GetCurrentBlock(std::uint32_t* index) noexcept = 0;
  virtual HRESULT SetBackData(const std::uint8_t* data, std::uint64_t count) noexcept = 0;
  virtual HRESULT GetBackData(const std::uint8_t** data, std::uint64_t* count) noexcept = 0;
  // Makes block `index` current; E_INVALIDARG past the last.
  virtual HRESULT SelectBlock(std::uint32_t index) noexcept = 0;

 protected:
  ~IRasterBlocks() = default;
};

// A pipeline's copy of one block: a buffer of its own in this process and,
// through IRasterBlockDescriptor, a descriptor of its own.
struct IPipelineDataObject : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{D78CC546-9F2B-49E7-AD86-8917B67A0282}");

  virtual HRESULT GetBufferSize(std::uint64_t* size) noexcept = 0;
  virtual HRESULT Free() noexcept = 0;
  virtual HRESULT MapView(std::uint64_t offset, std::uint64_t length, std::uint8_t** address) noexcept = 0;
  virtual HRESULT UnmapView(std::uint8_t* address) noexcept = 0;
  // A zeroed buffer of `size` bytes (the old one goes); E_OUTOFMEMORY.
  virtual HRESULT Allocate(std::uint64_t size) noexcept = 0;
  virtual HRESULT GetDataLength(std::uint64_t* length) noexcept = 0;
  // E_INVALIDARG for more than the buffer holds.
  virtual HRESULT SetDataLength(std::uint64_t length) noexcept = 0;
  virtual HRESULT SetBufferSize(std::uint64_t size) noexcept = 0;

 protected:
  ~IPipelineDataObject() = default;
};

// The pipeline's request to stop, polled by the modules it runs.
struct IActivityStatus : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{B3B5978A-710C-4353-88EF-89A74F41700A}");

  virtual HRESULT RequestStop() noexcept = 0;
  virtual HRESULT Reset() noexcept = 0;
  virtual HRESULT ShouldStop(VARIANT_BOOL* stop) noexcept = 0;

 protected:
  ~IActivityStatus() = default;
};

}  // namespace memmgr
