// raw_Read: the adapter writes raster data straight into the client's
// blocks; each chunk's Result describes its block and joins the read's
// Operation document, which ends up in the metadata mapping.
#include <algorithm>
#include <limits>

#include "hal/interface/mrvhal_codes.h"
#include "hal/scanner/block_metadata.h"
#include "hal/scanner/bstr_text.h"
#include "hal/scanner/xml_load.h"
#include "hal/scanner/metadata_mapping.h"
#include "hal/scanner/scanner_base.h"
#include "lld/util/lld_errors.h"
#include "platform/com/class_registry.h"
#include "platform/memory/map_in.h"
#include "platform/text/utf.h"
#include "platform/clock/layer_clock.h"

namespace hal {

using platform::E_FAIL;
using platform::E_OUTOFMEMORY;
using platform::S_FALSE;
using platform::S_OK;

namespace {

// Carries out one read: it opens or reuses the client's raster and metadata buffers, then fills
// raster blocks through the adapter until the requested boundary is reached or something fails.
// The outer loop goes block by block, the inner one chunk by chunk within a block. Each chunk's
// Result is parsed into m_pResultStore, appended to m_pOperationStore and copied into the block's
// descriptor. The collected document and any attached data are written to the metadata buffer
// last, also after the loop ended in an error.
constexpr std::int32_t kSideBoth = 2;
constexpr HRESULT kClientBufferShrunk = platform::HRESULT_FROM_WIN32(platform::kErrorFileInvalid);
constexpr const char* kNoResultXml =
    "<Result><ErrorCode>1</ErrorCode><Description>The LLD returned no result.</Description></Result>";

template <class Interface>
HRESULT Create(const platform::CLSID& clsid, platform::ComPtr<Interface>& out) {
  return platform::create_instance(clsid, platform::CLSCTX_ALL, out);
}

// A client's raster newly opened here has none of its pages in this
// process: mapped in at once, not faulted in one at a time by the adapter's
// copies of the job's first sides (tens of megabytes each). Only a hint.
void MapWhole(memmgr::IVBuffer* raster) {
  // Each failure here just returns, because the read works without the pages being mapped in. The
  // size is also checked against size_t, as the cast below would cut it short in a 32-bit process.
  std::uint64_t size = 0;
  std::uint8_t* view = nullptr;
  if (raster->GetSize(&size) != S_OK || size == 0 || size > std::numeric_limits<std::size_t>::max() ||
      raster->MapView(0, size, &view) != S_OK || view == nullptr) {
    return;
  }
  platform::MapPagesIn(view, static_cast<std::size_t>(size));
  raster->UnmapView(view);
}

}  // namespace

HRESULT CMRVHALScannerBase::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, std::int32_t lSessionBoundary) {
  const platform::layer_clock::Span timed(platform::layer_clock::Slot::kHalRead);
  m_pOperationStore->LoadXML("<Operation/>");
  // AppendStore adds at the selected node, so the root is selected here and again after each
  // append.
  m_pOperationStore->SelectNode("/Operation");
  if (!m_bLocked.load()) {
    KES_LOG_ERROR("raw_Read HAL is not locked");
    return kHalNotLocked;
  }
  if (lSessionBoundary < 1 || lSessionBoundary > 6) {
    KES_LOG_ERROR("raw_Read Unknown session level 0x%08X", static_cast<std::uint32_t>(lSessionBoundary));
    return kHalBadBoundary;
  }
  const std::string meta_name = Utf8Of(strMMMetaData);
  // The literal name "None" means that the client wants no metadata: nothing is then opened by
  // name, kept or written.
  const bool write_meta = meta_name != "None";

  const std::string raster_name = Utf8Of(strMMRasterName);
  platform::ComPtr<memmgr::IVBuffer> raster;
  HRESULT hr = S_OK;
  {
    std::lock_guard lock(m_csLock);
    for (std::size_t i = 0; i < m_KeptRasters.size(); ++i) {
      const KeptRaster& kept = m_KeptRasters[i];
      // The client is compared as well as the name, so a buffer kept for one process is not reused
      // for another that picked the same name.
      if (kept.buffer && kept.client == m_lClientPID.load() && kept.name == raster_name) {
        raster = kept.buffer;
        // The slot just used becomes the newer one: a hit in slot 0 makes slot 1 the next to be
        // replaced. A client alternating between two rasters therefore keeps both open.
        m_nOlderRaster = 1 - i;
      }
    }
  }
  if (!raster) {
    hr = Create(memmgr::CLSID_VBuffer, raster);
    if (hr != S_OK) {
      KES_LOG_ERROR("raw_Read failed to create VBuffer 0x%08X", static_cast<std::uint32_t>(hr));
      return hr;
    }
    if ((hr = raster->SetName(strMMRasterName)) != S_OK) {
      KES_LOG_ERROR("raw_Read failed to open the raster VBuffer \"%s\" 0x%08X", raster_name.c_str(),
                    static_cast<std::uint32_t>(hr));
      return hr;
    }
    // Done before the lock is taken, so that mapping in a large raster does not hold up other
    // users of m_csLock.
    MapWhole(raster.get());
    std::lock_guard lock(m_csLock);
    m_KeptRasters[m_nOlderRaster] = {raster, raster_name, m_lClientPID.load()};
    m_nOlderRaster = 1 - m_nOlderRaster;
  }
  platform::ComPtr<memmgr::IVBuffer> meta;
  if (write_meta) {
    std::lock_guard lock(m_csLock);
    if (m_KeptMeta.buffer && m_KeptMeta.client == m_lClientPID.load() && m_KeptMeta.name == meta_name) {
      meta = m_KeptMeta.buffer;
    }
  }
  if (!meta) {
    if ((hr = Create(memmgr::CLSID_VBuffer, meta)) != S_OK) {
      KES_LOG_ERROR("raw_Read failed to create Meta VBuffer 0x%08X", static_cast<std::uint32_t>(hr));
      return hr;
    }
    if (write_meta) {
      if ((hr = meta->SetName(strMMMetaData)) != S_OK) {
        KES_LOG_ERROR("raw_Read failed to open the Meta VBuffer \"%s\" 0x%08X", meta_name.c_str(),
                      static_cast<std::uint32_t>(hr));
        return hr;
      }
      std::lock_guard lock(m_csLock);
      m_KeptMeta = {meta, meta_name, m_lClientPID.load()};
    }
  }
  platform::ComPtr<memmgr::IRasterBlocks> blocks;
  if ((hr = Create(memmgr::CLSID_RasterBlocks, blocks)) != S_OK) {
    KES_LOG_ERROR("raw_Read failed to create RasterBlocks 0x%08X", static_cast<std::uint32_t>(hr));
    return hr;
  }

  m_Busy.Set(m_lClientPID.load());

  if ((hr = blocks->Attach(raster.get())) != S_OK) {
    KES_LOG_ERROR("raw_Read failed to attach the RasterBlocks 0x%08X", static_cast<std::uint32_t>(hr));
    return hr;
  }
  // This is the block object's own descriptor interface, so what is put here lands in the current
  // block. The separate descriptor below gathers the values first and is copied over once
  // complete.
  auto block_descriptor = blocks.query<memmgr::IRasterBlockDescriptor>();
  if (!block_descriptor) return E_FAIL;
  if ((hr = blocks->Prepare()) != S_OK) return hr;

  const lld::LldHandle handle = m_hDevice.load();
  platform::ComPtr<memmgr::IRasterBlockDescriptor> descriptor;
  std::vector<std::uint8_t> attached;
  bool attached_fetched = false;
  bool stop = false;
  while (!stop) {
    std::uint64_t block_size = 0;
    if (blocks->GetBlockSize(&block_size) != S_OK || block_size == 0) {
      KES_LOG_ERROR("raw_Read failed to map the current RasterBlock");
      hr = E_OUTOFMEMORY;
      break;
    }
    // From here on, remaining sets where the next chunk goes, while filled counts the bytes
    // reported to the client. They can part: remaining is forced to 0 when a block is closed
    // early, and filled is not.
    std::uint64_t remaining = block_size;
    std::uint64_t filled = 0;
    blocks->SetFilled(0);
    bool first_chunk = true;
    // Stays at -1, below every valid session boundary, until the adapter has answered for this
    // block.
    std::int32_t boundary = -1;
    for (;;) {
      std::uint8_t* window = nullptr;
      // The window starts behind the bytes already written: in a block of 1000 with 600 remaining
      // it begins at offset 400 and spans 600.
      const HRESULT mapped = blocks->MapView(block_size - remaining, remaining, &window);
      if (mapped != S_OK || window == nullptr) {
        KES_LOG_ERROR("raw_Read failed to map the current RasterBlock");
        hr = mapped == kClientBufferShrunk ? mapped : E_OUTOFMEMORY;
        stop = true;
        break;
      }
      // The adapter counts in 32 bits, so a larger window is offered only up to that limit.
      const std::uint32_t room =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, std::numeric_limits<std::uint32_t>::max()));
      // Goes in as the room available and comes back as the number of bytes written.
      std::uint32_t written = room;
      std::uint32_t raw_boundary = 0xFFFFFFFF;
      platform::Bstr result;
      const bool ok = m_Adapter.Read(handle, window, &written, result, &raw_boundary);
      // The client shrank its buffer during the chunk: the chunk went nowhere.
      if (blocks->UnmapView(window) == kClientBufferShrunk) {
        KES_LOG_ERROR("raw_Read the raster buffer \"%s\" was shrunk during the read", raster_name.c_str());
        hr = kClientBufferShrunk;
        stop = true;
        break;
      }
      boundary = static_cast<std::int32_t>(raw_boundary);
      const std::string result_text = Utf8Of(result);
      const bool parsed = LoadXmlText(*m_pResultStore, result_text);
      bool parsed_failure = false;

      // An empty chunk inside an image, or more than the window held, is
      // no answer we can use: it would never finish the block, or lies.
      const bool bad_count = ok && (written > room || (written == 0 && raw_boundary == lld::LLD_BOUNDARY_IMAGE));
      if (!ok || bad_count) {
        hr = E_FAIL;
        // A failure without a readable Result still gets one, so the block
        // and the metadata both show that the read failed there.
        if (!parsed) parsed_failure = LoadXmlText(*m_pResultStore, kNoResultXml);
        if (parsed || parsed_failure) {
          m_pOperationStore->AppendStore(m_pResultStore.get());
          m_pOperationStore->SelectNode("/Operation");
          std::int32_t code = m_pResultStore->GetTextInt("/Result/ErrorCode", 1);
          // The adapter reported success here, so the code in its own Result would not show the
          // failure.
          if (bad_count) code = lld::LLD_ERR_UNEXPECTED;
          block_descriptor->put_ErrorCode(code);
          std::string description;
          m_pResultStore->GetText("/Result/Description", description);
          KES_LOG_ERROR("raw_Read LLD Read failed: %s", description.c_str());
        }
        if (bad_count) {
          KES_LOG_ERROR("raw_Read LLD Read wrote %u bytes into a window of %u", written, room);
        }
        // The boundary is recorded on a failed chunk too, in the descriptor and on the block,
        // before the read stops.
        block_descriptor->put_BoundaryLevel(boundary);
        blocks->SetBlockBoundary(boundary);
        stop = true;
        break;
      }
      // Counted before the Result is judged, so bytes already in the block are reported even if
      // the metadata turns out unreadable.
      filled += written;
      blocks->SetFilled(filled);
      if (!parsed) {
        KES_LOG_ERROR("raw_Read failed to parse LLD meta data");
        hr = E_FAIL;
        stop = true;
        break;
      }
      m_pOperationStore->AppendStore(m_pResultStore.get());
      m_pOperationStore->SelectNode("/Operation");
      // Created with the first good chunk and then reused for all later chunks and blocks of this
      // read.
      if (!descriptor && (hr = Create(memmgr::CLSID_RasterBlockDescriptor, descriptor)) != S_OK) {
        KES_LOG_ERROR("raw_Read failed to create RasterBlock Descriptor 0x%08X", static_cast<std::uint32_t>(hr));
        stop = true;
        break;
      }
      std::string missing;
      // The flag is true only for the first chunk of a block, letting the copy tell the start of a
      // block from its continuation.
      if (!CopyMetaToRasterBlock(*m_pResultStore, descriptor.get(), first_chunk, &missing)) {
        KES_LOG_ERROR("CopyMetaToRasterBlock failed to read %s", missing.c_str());
        KES_LOG_ERROR("raw_Read failed to copy the meta data to a RasterBlock Descriptor");
        hr = E_FAIL;
        stop = true;
        break;
      }
      first_chunk = false;
      remaining -= written;
      std::int32_t side = -1;
      std::int32_t bytes_per_line = -1;
      descriptor->get_Side(&side);
      descriptor->get_BytesPerLine(&bytes_per_line);
      // With 16 lines per side and 1000 bytes per line, another round of both sides needs 2 x 16 x
      // 1000 = 32000 bytes. A block with 30000 left is therefore closed.
      const std::int64_t lines_per_side = m_pResultStore->GetTextInt("/Result/Address/LinesPerSide", 16);
      // Too little room left for one more line of both sides: the block is full.
      if (side == kSideBoth && static_cast<std::int64_t>(remaining) < 2 * lines_per_side * bytes_per_line) {
        remaining = 0;
      }
      descriptor->put_BoundaryLevel(boundary);
      if ((hr = block_descriptor->CopyFrom(descriptor.get())) != S_OK) {
        KES_LOG_ERROR("raw_Read failed to copy the RasterBlock Descriptor");
        stop = true;
        break;
      }
      blocks->SetBlockBoundary(boundary);
      // A missing element counts as 1. The flag is set only once data has arrived, so an empty
      // answer is asked for again with the next chunk, while data once fetched is kept for the
      // whole read.
      if (!attached_fetched && m_pResultStore->GetTextInt("/Result/Address/ImageFromTheStream", 1) == 1) {
        hr = FetchAttachedData(handle, attached);
        attached_fetched = !attached.empty();
        if (hr != S_OK) {
          stop = true;
          break;
        }
      }
      // Only an unfinished two-sided image with room left goes on in the same block. Any other
      // good chunk ends the block, so a block with one side holds a single chunk.
      if (boundary == static_cast<std::int32_t>(lld::LLD_BOUNDARY_IMAGE) && side == kSideBoth && remaining != 0) {
        continue;
      }
      break;
    }
    if (stop) break;
    // Levels are ordered, and a higher one includes the lower: with a session boundary of 3, a
    // block ending at 1 leads to the next block, and one ending at 3 or 4 ends the read.
    if (boundary >= lSessionBoundary) break;
    // Any result other than S_OK ends the loop; S_FALSE is turned into success further down.
    if ((hr = blocks->NextBlock()) != S_OK) break;
  }

  if (write_meta) {
    std::string xml;
    if (m_pOperationStore->GetXML(xml)) {
      // Text that cannot be converted becomes an empty string, so the record is still written,
      // with just its NUL and the attached data.
      std::u16string text = platform::utf8_to_utf16(xml).value_or(std::u16string());
      HRESULT written = WriteMetadata(meta.get(), text, attached);
      if (written != S_OK) {
        {
          // A buffer that failed is opened afresh by the next read.
          std::lock_guard lock(m_csLock);
          // Cleared only if the slot still holds this very buffer, so that another one stored
          // meanwhile is not thrown away.
          if (m_KeptMeta.buffer == meta) m_KeptMeta = {};
        }
        KES_LOG_ERROR("raw_Read could not write %llu bytes of metadata 0x%08X",
                      static_cast<unsigned long long>(MetadataSize(text, attached.size())),
                      static_cast<std::uint32_t>(written));
        // An error from the read itself outranks this one, as it tells the client what went wrong
        // first.
        if (hr == S_OK || hr == S_FALSE) hr = written;
      }
    }
  }
  if (hr == S_FALSE) hr = S_OK;
  // Both stores are members and outlast the call, so their documents are let go here.
  m_pOperationStore->Uninitialize();
  m_pResultStore->Uninitialize();
  return hr;
}

// Asks twice with the same code: first without a buffer to learn the size, then with one of that
// size to get the bytes. On failure data is left empty.
HRESULT CMRVHALScannerBase::FetchAttachedData(lld::LldHandle handle, std::vector<std::uint8_t>& data) {
  std::uint32_t size = 0;
  platform::Bstr out;
  platform::Bstr error;
  // The return value is not looked at: only the size counts, and a call that leaves it at 0 is
  // taken as having nothing attached.
  m_Adapter.Control(handle, lld::LLD_CC_GET_BACKGROUND_DATA, nullptr, out.put(), nullptr, 0, nullptr, &size, error);
  if (size == 0) return S_OK;
  // Checked before the allocation, since the size comes from the adapter and would otherwise
  // decide how much memory is taken.
  if (size > kMaxAttachedData) {
    KES_LOG_ERROR("raw_Read refused %u bytes of attached data", size);
    return E_FAIL;
  }
  data.assign(size, 0);
  std::uint32_t got = size;
  if (!m_Adapter.Control(handle, lld::LLD_CC_GET_BACKGROUND_DATA, nullptr, out.put(), nullptr, 0, data.data(), &got,
                         error)) {
    common::MSXML6StoreSTL store;
    std::string description;
    if (LoadXmlText(store, Utf8Of(error))) store.GetText("/Result/Description", description);
    KES_LOG_ERROR("raw_Read failed to get the attached data: %s", description.c_str());
    data.clear();
    return E_FAIL;
  }
  // The second answer may be shorter than announced, and a larger count is held to the buffer: of
  // 500 announced, 480 gives 480 bytes and 600 gives 500.
  data.resize(std::min(got, size));
  return S_OK;
}

}  // namespace hal
