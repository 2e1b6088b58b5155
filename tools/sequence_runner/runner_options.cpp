// The sequence runner's command line.
#include "tools/sequence_runner/runner_options.h"

namespace sequence_runner {

// Options may stand before, between or after the two plain words, since these are only collected
// here and judged once all words are read.
std::optional<RunnerOptions> parse_runner_options(const std::vector<std::string>& words, std::string& complaint) {
  RunnerOptions options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--root" || word == "--property") {
      if (i + 1 >= words.size()) {
        complaint = word + " needs a value";
        return std::nullopt;
      }
      // Taken whatever it looks like: "--root --property" makes "--property" the root.
      const std::string& value = words[++i];
      if (word == "--root") {
        options.root = value;
        continue;
      }
      const std::size_t equals = value.find('=');
      // Only the first "=" splits: "A=b=c" gives A the value "b=c", "A=" an empty one, and "=b" is
      // refused.
      if (equals == 0 || equals == std::string::npos) {
        complaint = "a property must be NAME=VALUE: '" + value + "'";
        return std::nullopt;
      }
      // A name given twice keeps its last value.
      options.request.properties[value.substr(0, equals)] = value.substr(equals + 1);
    } else if (word.starts_with("--")) {
      complaint = "unknown option " + word;
      return std::nullopt;
    } else {
      positional.push_back(word);
    }
  }
  // The count is tested first, so positional[1] is read only when it exists.
  if (positional.size() != 2 ||
      (positional[1] != "install" && positional[1] != "uninstall" && positional[1] != "status" &&
       positional[1] != "leftovers")) {
    complaint = "give the database and install, uninstall, leftovers or status";
    return std::nullopt;
  }
  options.request.database = positional[0];
  options.request.mode = positional[1];
  return options;
}

}  // namespace sequence_runner
