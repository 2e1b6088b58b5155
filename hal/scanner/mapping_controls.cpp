// The codes that manage the client's mappings and the raster-block object:
// MRVHAL_CC_ALLOCATE_RBLOCKS (16), MRVHAL_CC_ALLOCATEVBUFF (20) and
// MRVHAL_CC_RELEASEVBUFF (21); 17 is one line in the dispatch.
#include <cstdio>

#include "hal/interface/mrvhal_codes.h"
#include "hal/scanner/bstr_text.h"
#include "hal/scanner/xml_load.h"
#include "hal/scanner/scanner_base.h"
#include "platform/com/class_registry.h"
#include "platform/text/last_error.h"

namespace hal {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_OUTOFMEMORY;
using platform::S_OK;

namespace {

// Serves three control codes whose parameters arrive as XML. One creates the raster-block object
// and, when sizes are given, lays out its blocks and answers with the name of the buffer behind
// them. The other two open a client's named mapping into m_mapMMFiles and drop it again, with the
// name as the key. A name must therefore be released before it can be allocated again.
constexpr HRESULT kAlreadyExists = platform::HRESULT_FROM_WIN32(80);  // ERROR_FILE_EXISTS
constexpr HRESULT kNotFound = platform::HRESULT_FROM_WIN32(2);        // ERROR_FILE_NOT_FOUND

// The text of `xpath` in an XML given by a client; nullopt when the XML
// does not parse or the element is missing.
std::optional<std::string> ClientText(common::MSXML6StoreSTL& store, const char* xpath) {
  std::string text;
  if (!store.GetText(xpath, text)) return std::nullopt;
  return text;
}

}  // namespace

HRESULT CMRVHALScannerBase::AllocateRasterBlocks(BSTR strXMLIn, BSTR* strXMLOut) {
  // The previous object is let go before the new one is made, so a failed creation leaves none
  // behind.
  m_pRasterBlocks = nullptr;
  platform::ComPtr<memmgr::IRasterBlocks> blocks;
  HRESULT hr = platform::create_instance(memmgr::CLSID_RasterBlocks, platform::CLSCTX_ALL, blocks);
  if (hr != S_OK) return hr;
  // Kept before the XML is looked at: a request refused further down still leaves the new object
  // in place.
  m_pRasterBlocks = blocks;
  common::MSXML6StoreSTL store;
  if (!LoadXmlText(store, Utf8Of(strXMLIn))) {
    KES_LOG_ERROR("MRVHAL_CC_ALLOCATE_RBLOCKS problem with strXMLIn");
    return E_INVALIDARG;
  }
  std::optional<std::string> mem_text = ClientText(store, "/Allocate/MemSize");
  std::optional<std::string> block_text = ClientText(store, "/Allocate/BlockSize");
  // With either size missing, the request is for the bare object: it succeeds without Init and
  // without touching strXMLOut.
  if (!mem_text || !block_text) return S_OK;
  // The fallback of -1 cannot pass the check below: as a block size it is not positive, and as a
  // memory size it is smaller than any positive block size.
  const int mem_size = store.GetTextInt("/Allocate/MemSize", -1);
  const int block_size = store.GetTextInt("/Allocate/BlockSize", -1);
  // A block size of 0 or less divides nothing; a memory size that holds no
  // whole block gives no blocks.
  if (block_size <= 0 || mem_size < block_size) {
    KES_LOG_ERROR("MRVHAL_CC_ALLOCATE_RBLOCKS refused MemSize %d with BlockSize %d", mem_size, block_size);
    return E_INVALIDARG;
  }
  // The division rounds down, so a remainder goes unused: a MemSize of 1000000 with a BlockSize of
  // 300000 gives 3 blocks and leaves out 100000 bytes.
  hr = blocks->Init(static_cast<std::uint64_t>(block_size), static_cast<std::uint32_t>(mem_size / block_size));
  if (hr != S_OK) return hr;
  platform::ComPtr<memmgr::IVBuffer> buffer;
  platform::Bstr name;
  if (blocks->GetVBuffer(buffer.put()) != S_OK || !buffer || buffer->GetName(name.put()) != S_OK) {
    // Taken before the log call, which could overwrite the thread's last error.
    std::uint32_t error = platform::get_last_error();
    KES_LOG_ERROR("MRVHAL_CC_ALLOCATE_RBLOCKS failed to extract VBuffer name");
    return error != 0 ? platform::HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  if (!ReplaceString(strXMLOut, "<Buffer><Name>" + Utf8Of(name) + "</Name></Buffer>")) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT CMRVHALScannerBase::AllocateVBuffer(BSTR strXMLIn) {
  // This value stands for the path that falls through to the end, where the XML did not parse or
  // one of the two elements was missing.
  HRESULT hr = E_INVALIDARG;
  common::MSXML6StoreSTL store;
  std::optional<std::string> name;
  if (LoadXmlText(store, Utf8Of(strXMLIn))) name = ClientText(store, "/Parameters/MMFName");
  // ReqSize must be there, though the mapping keeps the size its creator gave it.
  if (name && ClientText(store, "/Parameters/ReqSize")) {
    // A second request for a held name is refused without opening anything, so the entry already
    // in the map stays as it was.
    if (m_mapMMFiles.contains(*name)) {
      KES_LOG_ERROR("MRVHAL_CC_ALLOCATEVBUFF VBuffer already exists: \"%s\"", name->c_str());
      return kAlreadyExists;
    }
    platform::Created<platform::FileMapping> opened =
        platform::FileMapping::open(*name, platform::MappingAccess::kReadWrite);
    if (opened.object) {
      // The map takes ownership of the mapping, which stays open until its entry is erased.
      m_mapMMFiles.emplace(*name, std::move(opened.object));
      return S_OK;
    }
    // An open that failed without an error code must still come back as a failure, hence the
    // fallback.
    hr = opened.error != 0 ? platform::HRESULT_FROM_WIN32(opened.error) : E_OUTOFMEMORY;
    KES_LOG_ERROR("MRVHAL_CC_ALLOCATEVBUFF Failed to create VBuffer: \"%s\",Result=0x%08X", name->c_str(),
                  static_cast<std::uint32_t>(hr));
    return hr;
  }
  KES_LOG_ERROR("MRVHAL_CC_ALLOCATEVBUFF Unable to parse XMLIn: \"%s\"",
                strXMLIn == nullptr ? "NULL" : Utf8Of(strXMLIn).c_str());
  return hr;
}

HRESULT CMRVHALScannerBase::ReleaseVBuffer(BSTR strXMLIn) {
  common::MSXML6StoreSTL store;
  std::optional<std::string> name;
  if (LoadXmlText(store, Utf8Of(strXMLIn))) name = ClientText(store, "/Parameters/MMFName");
  if (!name) {
    KES_LOG_ERROR("MRVHAL_CC_RELEASEVBUFF Unable to parse XMLIn: \"%s\"", Utf8Of(strXMLIn).c_str());
    return E_INVALIDARG;
  }
  auto found = m_mapMMFiles.find(*name);
  if (found == m_mapMMFiles.end()) {
    KES_LOG_ERROR("MRVHAL_CC_RELEASEVBUFF VBuffer not found: \"%s\"", name->c_str());
    return kNotFound;
  }
  if (!found->second.valid()) KES_LOG_WARN("MRVHAL_CC_RELEASEVBUFF NULL VBuffer found: \"%s\"", name->c_str());
  // Erasing the entry destroys the mapping object it owns, after which the same name can be
  // allocated again.
  m_mapMMFiles.erase(found);
  return S_OK;
}

}  // namespace hal
