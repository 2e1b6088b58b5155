// A registration script, parsed: the keys and values a module registers
// under the predefined roots, with the marks that say what unregistration
// leaves (NoRemove), what registration recreates (ForceRemove) and what it
// deletes (Delete).
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove '%CLSID%' = s 'My Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Both'
//         }
//       }
//     }
//   }
//
// Words, braces and "=" are separated by white space, so a bare {CLSID} is
// a name. Value types: s (string), e (expandable string), d (32-bit number, decimal
// or 0x hex), q (64-bit number), b (hex bytes), m (strings separated by \0).
// Quoted texts double a quote to hold one ('it''s'); %NAME% takes a
// replacement's value, %% a percent sign. Replacements are put into names
// and values after parsing, so a value can't change the script's shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry_types.h"

namespace platform::registry_script {

enum class KeyMark { None, NoRemove, ForceRemove, Delete };

struct ScriptValue {
  RegType type = kRegSz;
  std::vector<std::uint8_t> data;  // stored form, as set_value takes it
};

struct NamedValue {
  std::string name;
  ScriptValue value;
};

struct ScriptKey {
  KeyMark mark = KeyMark::None;
  std::string name;
  std::optional<ScriptValue> default_value;
  std::vector<NamedValue> values;
  std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
  RootKey root = RootKey::ClassesRoot;
  std::vector<ScriptKey> keys;
};

using ScriptTree = std::vector<ScriptRoot>;

}  // namespace platform::registry_script
