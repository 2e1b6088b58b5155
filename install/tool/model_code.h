// The model code the tool names folders, services and use counts after.
#pragma once

#include <string_view>

namespace installer {

// A model code names folders under shared parents ("Twain_32\<model>",
// "Kestrelon\<model>"), so it must be one plain name: 1 to 32 characters of
// A-Z, a-z, 0-9 and '_'. Anything else (empty, "..", a separator) would
// widen a recursive delete to every vendor's or every model's folders.
bool IsValidModelCode(std::string_view model);

}  // namespace installer
