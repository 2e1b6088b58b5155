// The sequence runner's command line:
//   dune9x-sequence-runner [--root DIR] [--property NAME=VALUE]... DATABASE install|uninstall|leftovers|status
// `status` plays nothing: it tells whether the database's product is
// installed, as its registration says (see product_status). `leftovers`
// plays nothing either: it removes what earlier runs left.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/sequence_runner/sequence_player.h"

namespace sequence_runner {

struct RunnerOptions {
  std::string root;  // empty: DUNE9X_ROOT as it is
  PlayRequest request;
};

// nullopt with `complaint` set for a bad command line.
std::optional<RunnerOptions> parse_runner_options(const std::vector<std::string>& words, std::string& complaint);

}  // namespace sequence_runner
