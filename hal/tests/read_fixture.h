// Raster blocks and a metadata buffer made as a client makes them, the
// adapter's Result XML, and the metadata record read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/memmgr/memmgr_interfaces.h"
#include "platform/com/com_ptr.h"

namespace hal::testing {

struct ResultFields {
  const char* side = "Front";
  int bytes_per_line = 32;
  int lines = 10;
  int lines_per_side = -1;      // -1: no element
  int image_from_stream = 0;    // 1 asks for attached data
  int page = 1;
};

std::string ResultXml(const ResultFields& fields);
std::string ErrorXml(int code, const char* description);

// The client's raster blocks.
platform::ComPtr<memmgr::IRasterBlocks> ClientBlocks(std::uint64_t block_size, std::uint32_t count);
// A plain buffer of `size` bytes named `name` (in this process's session).
platform::ComPtr<memmgr::IVBuffer> ClientBuffer(std::uint64_t size, const char* name);
std::string NameOf(memmgr::IVBuffer* buffer);
std::string NameOf(memmgr::IRasterBlocks* blocks);

struct BlockState {
  std::uint64_t filled = 0;
  std::int32_t boundary = 0;
  std::int32_t error = 0;
  std::int32_t lines = 0;
  std::int32_t side = -1;
  std::string results;  // the block's own Operation document
  std::vector<std::uint8_t> bytes;  // the filled bytes
};
// What the in-process module does with a read's metadata: the Operation
// document becomes the payload's, and each block answers its own Results.
void SetPayloadResults(memmgr::IRasterBlocks* blocks, const std::string& operation_xml);
BlockState StateOf(memmgr::IRasterBlocks* blocks, std::uint32_t index);

struct Metadata {
  std::uint64_t header[5] = {};
  std::string xml;
  std::vector<std::uint8_t> data;
};
Metadata ReadMetadata(memmgr::IVBuffer* buffer);

// How many times `needle` occurs in `text`.
std::size_t Count(const std::string& text, const std::string& needle);

}  // namespace hal::testing
