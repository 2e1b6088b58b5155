// Reading the small XML replies of the HAL's calibration controls.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace calibrator {

class ReplyXml {
 public:
  // nullopt when the reply is not a well-formed document.
  static std::optional<ReplyXml> Parse(std::string_view reply);

  // Text of the first child element of the document element so named.
  std::optional<std::string> Child(std::string_view name) const;
  // Text of the first element so named anywhere in the document.
  std::optional<std::string> Anywhere(std::string_view name) const;

 private:
  struct FreeDoc {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
  };
  explicit ReplyXml(xmlDoc* doc) : m_Doc(doc) {}
  std::unique_ptr<xmlDoc, FreeDoc> m_Doc;
};

}  // namespace calibrator
