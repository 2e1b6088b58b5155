// Registry scripts of a class server from the table of its keys.
#include "platform/com/server_registration.h"

namespace platform {

namespace {

// Turns one key table into registry script text by plain concatenation. The entry point hands the
// same table to three builders, and each returns a complete HKCR block, or an empty string where
// the table names no type library. Text from the table goes inside single quotes as it stands, so
// any %NAME% in it survives into the script and is filled in only when the script runs.
std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string replacement(std::string_view name) { return "%" + std::string(name) + "%"; }

std::string app_id_script(const ComServerKeys& keys) {
  std::string script = "HKCR\n{\n  NoRemove AppID\n  {\n    '%APPID%' = s " + quoted(keys.app_name) + "\n";
  // The account needs a block of its own under the AppID key; with an empty run_as neither the
  // value nor its braces are written.
  if (!keys.run_as.empty()) script += "    {\n      val RunAs = s " + quoted(keys.run_as) + "\n    }\n";
  script += "    " + quoted(keys.app_file) + "\n    {\n      val AppID = s '%APPID%'\n    }\n  }\n}\n";
  return script;
}

std::string class_script(const ComServerKeys& keys) {
  const std::string name = quoted(keys.class_name);
  const std::string clsid = replacement(keys.clsid);
  const std::string prog_id(keys.prog_id);
  // A prog_id of "Demo.Class" gives "Demo.Class.1", the key that CurVer and the class's ProgID
  // point back to.
  const std::string versioned = prog_id + ".1";
  std::string script = "HKCR\n{\n";
  script += "  " + versioned + " = s " + name + "\n  {\n    CLSID = s " + quoted(clsid) + "\n  }\n";
  script += "  " + prog_id + " = s " + name + "\n  {\n    CLSID = s " + quoted(clsid) + "\n    CurVer = s " +
            quoted(versioned) + "\n  }\n";
  // NoRemove protects the CLSID key that all classes share, while ForceRemove has the class's own
  // key emptied before it is written, so nothing stale stays under it.
  script += "  NoRemove CLSID\n  {\n    ForceRemove " + clsid + " = s " + name + "\n    {\n";
  script += "      ProgID = s " + quoted(versioned) + "\n";
  script += "      VersionIndependentProgID = s " + quoted(prog_id) + "\n";
  if (keys.programmable) script += "      ForceRemove Programmable\n";
  // A local server is tied to the %APPID% key that app_id_script writes; an in-process one carries
  // its threading model below its path instead.
  if (keys.kind == ServerKind::kLocal) {
    script += "      val AppID = s '%APPID%'\n      LocalServer32 = s '%MODULE%'\n";
  } else {
    script += "      InprocServer32 = s '%MODULE%'\n      {\n        val ThreadingModel = s " +
              quoted(keys.threading_model) + "\n      }\n";
  }
  script += "      TypeLib = s " + quoted(replacement(keys.libid)) + "\n";
  if (!keys.category.empty()) {
    script += "      'Implemented Categories'\n      {\n        " + replacement(keys.category) + "\n      }\n";
  }
  script += "    }\n  }\n}\n";
  return script;
}

std::string type_library_script(const ComServerKeys& keys) {
  if (keys.type_library.empty()) return {};
  // With the default table the file line reads win32 = s '%MODULE%', below version 1.0 and
  // language 0.
  return "HKCR\n{\n  NoRemove TypeLib\n  {\n    ForceRemove " + replacement(keys.libid) + "\n    {\n      1.0 = s " +
         quoted(keys.type_library) + "\n      {\n        0\n        {\n          win32 = s " +
         quoted(replacement(keys.type_library_file)) + "\n        }\n        FLAGS = s '0'\n      }\n    }\n  }\n}\n";
}

}  // namespace

ComServerScripts server_scripts(const ComServerKeys& keys) {
  return {app_id_script(keys), class_script(keys), type_library_script(keys)};
}

}  // namespace platform
