// Installer test machine: stand-ins, versioned files, records.
#include "install/tool/tests/installer_fixture.h"

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "install/sysutil/trace_log.h"
#include "platform/files/file_version.h"
#include "platform/files/path_mapping.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/install_file.h"

namespace installer::testing {
namespace {

namespace fs = std::filesystem;

// Builds the machine the installer tests run on and reads back what happened there. SetUp lays
// down the log and tool folders and the recording programs; tests then add files and services by
// Windows path, which is mapped to a host path before use. Stamped files are assembled in memory
// as small ELF images, with Put copying each structure to its offset and growing the image when
// needed. Started services are collected in `services_`, which TearDown works through at the end.
template <typename T>
void Put(std::string& image, std::size_t offset, const T& value) {
  if (image.size() < offset + sizeof(T)) image.resize(offset + sizeof(T));
  std::memcpy(image.data() + offset, &value, sizeof(T));
}

// A minimal ELF64 file: the payload, the version section and the section
// name table, with their three section headers at the end.
std::string VersionedImage(std::string_view version, std::string_view payload) {
  // Reserves room for the file header, which can be filled in only after the section offsets are
  // known.
  std::string image(sizeof(Elf64_Ehdr), '\0');
  image += payload;
  const std::size_t version_offset = image.size();
  image += version;
  image.push_back('\0');
  const std::size_t names_offset = image.size();
  // The explicit lengths keep the embedded zero bytes, which a plain C string would cut off. The
  // zero before .shstrtab also ends the version section's name.
  const std::string names = std::string("\0", 1) + platform::kFileVersionSection + std::string("\0.shstrtab\0", 11);
  image += names;
  while (image.size() % 8 != 0) image.push_back('\0');
  // The padding above makes this a multiple of 8, the alignment of the section headers.
  const std::size_t headers_offset = image.size();

  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shoff = headers_offset;
  header.e_shentsize = sizeof(Elf64_Shdr);
  // The version header comes last, so leaving it out for an empty version does not move the name
  // table from index 1, which e_shstrndx refers to.
  header.e_shnum = version.empty() ? 2 : 3;
  header.e_shstrndx = 1;
  Put(image, 0, header);

  Elf64_Shdr null_section{};
  Elf64_Shdr names_section{};
  // Skips the leading zero byte, the version section's name and its terminator: a name of 8
  // characters would give 10.
  names_section.sh_name = static_cast<Elf64_Word>(1 + std::strlen(platform::kFileVersionSection) + 1);
  names_section.sh_type = SHT_STRTAB;
  names_section.sh_offset = names_offset;
  names_section.sh_size = names.size();
  Elf64_Shdr version_section{};
  version_section.sh_name = 1;
  version_section.sh_type = SHT_PROGBITS;
  version_section.sh_offset = version_offset;
  // Counts the zero byte appended after the version text.
  version_section.sh_size = version.size() + 1;
  Put(image, headers_offset, null_section);
  Put(image, headers_offset + sizeof(Elf64_Shdr), names_section);
  if (!version.empty()) Put(image, headers_offset + 2 * sizeof(Elf64_Shdr), version_section);
  return image;
}

fs::path Host(std::string_view windows_path) { return platform::map_windows_path(windows_path).value(); }

}  // namespace

void InstallerTest::SetUp() {
  fs::create_directories(root().drive_c() / "Log");
  fs::create_directories(Host(kToolFolder));
  InstallShim("C:\\Windows\\System32\\RegSvr32.exe");
  InstallShim("C:\\Windows\\SysWOW64\\RegSvr32.exe");
  InstallShim("C:\\Windows\\System32\\net.exe");
}

void InstallerTest::TearDown() {
  // The outcome is ignored on purpose of the loop: a test may have uninstalled its service
  // already, and the remaining names still need their turn.
  for (const std::string& name : services_) {
    platform::ServiceStatus status;
    platform::stop_service_and_wait(name, 20000, status);
  }
}

void InstallerTest::InstallShimService(std::string_view windows_path, bool start, std::string name,
                                       std::uint32_t start_type) {
  InstallShim(windows_path);
  if (name.empty()) {
    // For C:\Temp\Install\Server.exe this gives Server.exe, and the next line cuts it to Server.
    name = std::string(windows_path.substr(windows_path.rfind('\\') + 1));
    name = name.substr(0, name.rfind('.'));
  }
  platform::ServiceConfig config;
  config.name = name;
  config.start = start_type;
  // The quotes keep a path with spaces in one piece; unquoted, C:\Program Files\... could be taken
  // as C:\Program.exe.
  config.binary_path = "\"" + std::string(windows_path) + "\"";
  ASSERT_EQ(platform::create_service(config), platform::kErrorSuccess);
  // Noted before the start, so TearDown stops the service even if one of the assertions below
  // fails. Such a failure leaves this helper, not the calling test.
  services_.push_back(name);
  if (!start) return;
  ASSERT_EQ(platform::start_service(name), platform::kErrorSuccess);
  platform::ServiceStatus status;
  ASSERT_EQ(platform::wait_for_service_state(name, platform::kServiceRunning, 20000, status), platform::kErrorSuccess);
}

bool InstallerTest::IsRunning(std::string_view service) const {
  platform::ServiceStatus status;
  return platform::query_service_status(service, status) == platform::kErrorSuccess &&
         status.current_state == platform::kServiceRunning;
}

bool InstallerTest::IsInstalled(std::string_view service) const {
  platform::ServiceConfig config;
  return platform::query_service(service, config) == platform::kErrorSuccess;
}

void InstallerTest::WriteVersionedFile(std::string_view windows_path, std::string_view version,
                                       std::string_view payload) const {
  WriteText(windows_path, VersionedImage(version, payload));
}

void InstallerTest::WriteText(std::string_view windows_path, std::string_view text) const {
  const fs::path host = Host(windows_path);
  fs::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << text;
}

std::string InstallerTest::ReadText(std::string_view windows_path) const {
  // A missing file reads as an empty string, so comparing with expected text also fails when the
  // file is gone.
  std::ifstream in(Host(windows_path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool InstallerTest::Exists(std::string_view windows_path) const {
  const platform::MappedPath mapped = platform::map_windows_path(windows_path);
  std::error_code error;
  // Looks at the entry itself without following links, so a dangling link counts as existing. A
  // path that cannot be mapped, or an error during the lookup, gives false without throwing.
  return mapped && fs::exists(fs::symlink_status(mapped.host(), error));
}

void InstallerTest::InstallShim(std::string_view windows_path) const {
  platform::testing::install_file(root(), SYSTEM_SHIM_PROGRAM, windows_path);
}

std::vector<std::vector<std::string>> InstallerTest::Records(std::string_view file_name) const {
  std::vector<std::vector<std::string>> runs;
  std::string lower(file_name);
  // Records are stored under lower-case names, so DUNE9XHK_1.EXE and DUNE9XHK_1.exe share one.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // If the program never ran there is no log, the loop reads nothing and the result is empty,
  // which is what the tests for programs that must not run rely on.
  std::ifstream in(root().directory() / "records" / (lower + ".log"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    runs.push_back(fields);
  }
  return runs;
}

std::string InstallerTest::Log(std::string_view file_name) const {
  return ReadText("C:\\Log\\" + std::string(file_name));
}

}  // namespace installer::testing

namespace sysutil {
const char kTraceLogFileName[] = "DifXActions.log";
}  // namespace sysutil
