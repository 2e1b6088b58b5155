// The registry scripts of a class server, made from a table of its keys, so
// that every server of the package registers the same shape of AppID, ProgID,
// CLSID and type library keys. The scripts use the replacements %APPID% and
// %MODULE%, and those the table names for the class, its type library, the
// type library's file and the class's category, which the server supplies.
// Names, ProgIDs and files may carry replacements of their own.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class ServerKind {
  kInProcess,  // InprocServer32 with its threading model
  kLocal,      // LocalServer32, the class naming its AppID
};

struct ComServerKeys {
  // AppID: its default value, the program's file key, and the account it runs as ("" for none).
  std::string_view app_name = {};
  std::string_view app_file = {};
  std::string_view run_as = {};
  // The version-independent ProgID; the versioned one adds ".1".
  std::string_view prog_id = {};
  std::string_view class_name = {};
  ServerKind kind = ServerKind::kInProcess;
  std::string_view threading_model = {};  // in-process servers only
  bool programmable = false;
  // The type library's description ("" when the server registers it otherwise)
  // and the replacement that names its file.
  std::string_view type_library = {};
  std::string_view type_library_file = "MODULE";
  // The replacements that name the class and its type library.
  std::string_view clsid = "CLSID";
  std::string_view libid = "LIBID";
  // The replacement naming the category the class implements ("" for none).
  std::string_view category = {};
};

struct ComServerScripts {
  std::string app_id;
  std::string class_keys;
  std::string type_library;  // empty when the table names no type library
};

ComServerScripts server_scripts(const ComServerKeys& keys);

}  // namespace platform
