// The image-quality records of every colour and grey stream in the current
// settings, and the lookup of a block's record from its result XML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/logging/log_client.h"
#include "common/xml/msxml6_store_stl.h"
#include "modules/progress_view/image_quality_record.h"
#include "modules/progress_view/result_fields.h"

namespace progress_view {

class ImageQualityConfiguration {
  DUNE9X_LOGGING_BLOCK("CMRVPrgsView")

  ImageQualityConfiguration() = default;
  virtual ~ImageQualityConfiguration() = default;

  // Adds or replaces the records of the settings' streams; unreadable
  // settings change nothing.
  void ReadImageQualityConfiguration(std::string_view settings);
  // The record of the most specific key the block's address names, or null.
  // The pointer stays valid until the next read or Clear.
  const ImageQualityRecord* GetConfig(std::string_view resultXml);
  // The same from the block's fields already read.
  const ImageQualityRecord* GetConfig(const ResultFields& result);

  // "DS_IS_SS", "DS_IS", "DS" or "_" from the context's ancestors; the
  // store's context is kept.
  std::string BuildConfigurationKey(common::MSXML6StoreSTL& store);
  // A 256- or 768-byte table from the context's (a Gamma element's) curves.
  std::vector<std::uint8_t> BuildGammaTable(common::MSXML6StoreSTL& store, int brightness, int contrast, double gamma,
                                            int whiteLevel, int blackLevel);

  const ImageQualityMap& Records() const { return records_; }
  void Clear() { records_.clear(); }

 private:
  void ReadStream(common::MSXML6StoreSTL& store);
  void FillChannel(common::MSXML6StoreSTL& store, std::uint8_t* channel);

  ImageQualityMap records_;
};

}  // namespace progress_view
