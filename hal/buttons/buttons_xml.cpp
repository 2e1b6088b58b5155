// The button poll's answer.
#include "hal/buttons/buttons_xml.h"

#include "common/xml/msxml6_store_stl.h"
#include "hal/scanner/xml_load.h"

namespace hal {

// Two separate lookups read the answer: an ID other than -1 makes a press, the Event text "Long" a
// long press, and neither lookup depends on the other's result.
bool ParseButtonsXml(const std::string& xml, bool& pressed, bool& longPress) {
  pressed = false;
  longPress = false;
  common::MSXML6StoreSTL store;
  if (!LoadXmlText(store, xml)) return true;
  if (store.SelectNode("/Buttons/Button") && store.GetAttributeInt("ID", -1) != -1) pressed = true;
  std::string event;
  if (store.SelectNode("/Buttons/Button/Event") && store.GetContextText(event) && event == "Long") longPress = true;
  return true;
}

}  // namespace hal
