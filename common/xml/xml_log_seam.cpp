// The per-class logging block of the XML store classes.
#include "common/xml/xml_log_seam.h"

#include <cstdio>
#include <vector>

namespace common {

void XmlLogBlock::SetLogObject2(XmlLogSink* sink) {
  sink_ = sink;
  registered_ = false;
  feature_flag_ = nullptr;
  data_flag_ = nullptr;
}

XmlLogSink* XmlLogBlock::GetLogObject() {
  if (!registered_ && sink_ != nullptr) {
    feature_name_ = literal_;
    feature_flag_ = sink_->RegisterFeature(feature_name_);
    data_feature_name_ = feature_name_ + ".Data";
    data_flag_ = sink_->RegisterFeature(data_feature_name_);
    registered_ = true;
  }
  return sink_;
}

std::uint32_t XmlLogBlock::_getFeatureFlag() {
  if (feature_flag_ != nullptr) return feature_flag_->load(std::memory_order_relaxed);
  // The first look-up registers, so a configured feature answers at once.
  if (sink_ != nullptr && GetLogObject() != nullptr && feature_flag_ != nullptr) {
    std::uint32_t value = feature_flag_->load(std::memory_order_relaxed);
    if (value != 0) return value;
  }
  return default_flag_;
}

std::uint32_t XmlLogBlock::_getDataFlag() {
  if (data_flag_ != nullptr) return data_flag_->load(std::memory_order_relaxed);
  return default_flag_;
}

void XmlLogBlock::LogV(XmlLogLevel level, bool data, const char* format, va_list args) {
  try {
    va_list measure;
    va_copy(measure, args);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) return;
    std::vector<char> text(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    XmlLogSink* sink = GetLogObject();
    if (sink == nullptr) return;
    sink->Log(level, data ? data_feature_name_ : feature_name_, std::string(text.data(), needed));
  } catch (...) {
    // A failing sink must never take the store's caller down with it.
  }
}

}  // namespace common
