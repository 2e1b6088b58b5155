// SerialOfSymbolicName (see symbolic_name.h).
#include "client/symbolic_name.h"

namespace mainjob {

// Cuts out the text between the second and third '#', so `a#b#c#d` gives `c`; with fewer than
// three marks, or nothing between those two, there is no serial.
std::optional<std::string> SerialOfSymbolicName(std::string_view symbolic) {
  const std::size_t first = symbolic.find('#');
  const std::size_t second = first == std::string_view::npos ? first : symbolic.find('#', first + 1);
  const std::size_t third = second == std::string_view::npos ? second : symbolic.find('#', second + 1);
  if (third == std::string_view::npos || third == second + 1) return std::nullopt;
  return std::string(symbolic.substr(second + 1, third - second - 1));
}

}  // namespace mainjob
