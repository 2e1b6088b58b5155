// The package's installer database, from the build's outputs.
#include "tools/sequence_runner/tests/package_database.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/installer/installer_database.h"
#include "tools/package_maker/package_database.h"

namespace sequence_runner::testing {

namespace {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

std::vector<std::string> listed_files() {
  std::vector<std::string> files;
  std::ifstream in(PACKAGE_DIR "/BinaryTablePaths.ini");
  bool section = false;
  for (std::string line; std::getline(in, line);) {
    // The ini may have CRLF line ends; a carriage return left on would make the "[Win64]"
    // comparison fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      // Any other section header switches collecting off again.
      section = line == "[Win64]";
    } else if (section && !line.empty() && line[0] != ';' && line.find('=') != std::string::npos) {
      files.push_back(line.substr(0, line.find('=')));
    }
  }
  return files;
}

void build_package_database(const std::filesystem::path& file, const std::filesystem::path& difx_library) {
  package_maker::PackageSources sources;
  sources.package_dir = PACKAGE_DIR;
  const std::map<std::string, std::filesystem::path> built = {
      {"MRVActions", MRV_ACTIONS_LIBRARY}, {"MRVDrvInstallX", INSTALLER_TOOL_PROGRAM},
      {"MRVDrvInstall", INSTALLER_TOOL_PROGRAM}, {"DIFxAPIx", difx_library}, {"DIFxAPI", difx_library},
      {"MRVUtilsX", MRVUTILS_LIBRARY}, {"MRVUtils", MRVUTILS_LIBRARY}, {"ProfileVault", SYSTEM_SHIM_PROGRAM}};
  // The listed files: programs are the recording stand-in, so their
  // registrations are seen; libraries a line of text with a version.
  const std::filesystem::path payload = file.parent_path() / (file.filename().string() + ".payload");
  // Named after the database, so a.msi uses a.msi.payload and databases side by side do not share
  // a folder.
  std::filesystem::create_directories(payload);
  for (const std::string& row : package_maker::required_rows(PACKAGE_DIR)) {
    if (built.count(row)) {
      sources.binaries[row] = built.at(row);
    } else if (row.ends_with(".exe")) {
      sources.binaries[row] = SYSTEM_SHIM_PROGRAM;
    } else {
      sources.binaries[row] = payload / row;
      std::ofstream(payload / row) << row << " 2.0.0.5";
    }
  }
  package_maker::write_package_database(file, sources);
  // Removed only after the database is written, because sources holds paths into this folder, not
  // contents.
  std::filesystem::remove_all(payload);
}

void replace_binary_row(const std::filesystem::path& file, const std::string& name, const std::filesystem::path& built) {
  platform::add_binary_row(file, name, file_bytes(built));
}

}  // namespace sequence_runner::testing
