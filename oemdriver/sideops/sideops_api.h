// The bodies of the scan-job side exports; the shipped library's C functions
// call them. Records cross as byte images of their documented layouts.
#pragma once

#include <cstdint>

namespace oem::api {

// Index (16-bit), ItemCount (16-bit), then 2 x ItemCount 32-bit positions,
// host order.
int SendUltraSonicConcernArea(const std::uint8_t* record);
int Send2DConvolutionFilter(std::uint8_t enable, const std::int8_t* coefficients);
int ResetIntelligentMultiFeedData();
int ManageIntelligentMultiFeedData(std::uint8_t mode, std::uint32_t size, std::uint32_t* buffer);
int SaveIntelligentMultiFeedState();
// The 64-byte imprinter record (its first 32-bit word its size) and the
// texts and data it names.
int SetImprinterParameter(const std::uint8_t* record, const std::uint8_t* text1, const std::uint8_t* data_b,
                          const std::uint8_t* text3);
int GetImprinterStatus(std::uint8_t* status);
// The caller's RecordNo and FontType, and 80 bytes into its buffer.
int GetMicrData(std::uint32_t* record_no, std::uint32_t* font_type, std::uint8_t* data);

}  // namespace oem::api
