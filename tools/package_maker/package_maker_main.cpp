// dune9x-package-maker: writes the package's installer database from the
// built product.
//   dune9x-package-maker --package-dir DIR --out FILE [--version X.Y.Z] NAME=BUILT_FILE...
// Each NAME=BUILT_FILE is a `Binary` row. The database is written into a
// file of the run's own beside FILE, checked against the rows given and
// renamed over FILE, so a failed run leaves the last good package and two
// runs at once each put a whole one in place. Exit code 0, 1 when the
// package can't be made, 2 for a bad command line.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/package_maker/package_file.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  package_maker::PackageSources sources;
  std::filesystem::path out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--version" && i + 1 < words.size()) {
      sources.version = words[++i];
      continue;
    }
    if ((word == "--package-dir" || word == "--out") && i + 1 < words.size()) {
      (word == "--out" ? out : sources.package_dir) = words[++i];
      continue;
    }
    const std::size_t equals = word.find('=');
    if (word.starts_with("--") || equals == 0 || equals == std::string::npos || equals + 1 == word.size()) {
      std::fprintf(stderr, "dune9x-package-maker: '%s' is no option and no NAME=FILE\n", word.c_str());
      return 2;
    }
    sources.binaries[word.substr(0, equals)] = word.substr(equals + 1);
  }
  if (out.empty() || sources.package_dir.empty()) {
    std::fprintf(stderr, "dune9x-package-maker: give --package-dir DIR and --out FILE\n");
    return 2;
  }
  try {
    package_maker::make_package(out, sources);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dune9x-package-maker: %s\n", error.what());
    return 1;
  }
  return 0;
}
