// The custom-action host's command line and report.
#include "tools/ca_host/ca_host_options.h"

#include <cstdio>
#include <fstream>

namespace ca_host {

namespace {

// Splits at the first '=', so "A=2=3" stores "2=3" under A, and "A=" stores an empty value. Text
// with no '=' or with nothing before it is refused with a complaint. A name given again replaces
// its earlier value.
bool add_property(const std::string& text, Options& options, std::string& complaint) {
  std::size_t equals = text.find('=');
  if (equals == 0 || equals == std::string::npos) {
    complaint = "a property must be NAME=VALUE: '" + text + "'";
    return false;
  }
  options.properties[text.substr(0, equals)] = text.substr(equals + 1);
  return true;
}

}  // namespace

// Goes through the words once, left to right: a known option takes the word after it, another word
// starting with "--" is refused, and the rest are collected as positional. The first error ends
// the parse with its complaint set.
std::optional<Options> parse_options(const std::vector<std::string>& words, std::string& complaint) {
  Options options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Moves `i` onto the value, so the loop's own step then goes past it. The value is not
    // inspected: in "--root --bits", "--bits" becomes the root.
    auto value = [&]() -> const std::string* {
      if (i + 1 >= words.size()) {
        complaint = word + " needs a value";
        return nullptr;
      }
      return &words[++i];
    };
    // This list and the chain below must stay in step: the chain's last branch takes whatever is
    // left as --message-answer, so an option added only here would be read as that number.
    if (word == "--root" || word == "--database" || word == "--phase" || word == "--property" ||
        word == "--properties" || word == "--bits" || word == "--message-answer") {
      const std::string* text = value();
      if (text == nullptr) return std::nullopt;
      if (word == "--root") {
        options.root = *text;
      } else if (word == "--database") {
        options.database = *text;
      } else if (word == "--phase") {
        if (*text == "immediate") options.phase = platform::InstallPhase::Immediate;
        else if (*text == "deferred") options.phase = platform::InstallPhase::Deferred;
        else if (*text == "rollback") options.phase = platform::InstallPhase::Rollback;
        else if (*text == "commit") options.phase = platform::InstallPhase::Commit;
        else {
          complaint = "unknown phase '" + *text + "'";
          return std::nullopt;
        }
      } else if (word == "--property") {
        if (!add_property(*text, options, complaint)) return std::nullopt;
      } else if (word == "--properties") {
        // The file is read at its place on the command line, so a --property after it overrides
        // its lines and one before it is overridden by them.
        std::ifstream in(*text);
        if (!in) {
          complaint = "cannot read " + *text;
          return std::nullopt;
        }
        for (std::string line; std::getline(in, line);) {
          // getline leaves the '\r' of a CRLF line end, which would otherwise become part of the
          // value. Blank lines are skipped, but one malformed line fails the whole parse.
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (!line.empty() && !add_property(line, options, complaint)) return std::nullopt;
        }
      } else if (word == "--bits") {
        if (*text != "32" && *text != "64") {
          complaint = "--bits is 32 or 64";
          return std::nullopt;
        }
        options.bitness = *text == "32" ? platform::Bitness::X86 : platform::Bitness::X64;
      } else {
        // stoi throws both for text that is no number and for one outside the range of int; the
        // two exceptions derive from std::exception and get the same complaint.
        try {
          options.message_answer = std::stoi(*text);
        } catch (const std::exception&) {
          complaint = "--message-answer needs a number";
          return std::nullopt;
        }
      }
    } else if (word.starts_with("--")) {
      complaint = "unknown option " + word;
      return std::nullopt;
    } else {
      positional.push_back(word);
    }
  }
  // Checked only after all words are read, so the library and the entry point may stand before,
  // between or after the options.
  if (positional.size() != 2) {
    complaint = "give the library and the entry point";
    return std::nullopt;
  }
  options.library = positional[0];
  options.entry_point = positional[1];
  return options;
}

std::string report(std::uint32_t result, const std::map<std::string, std::string>& before,
                   const platform::InstallerSession& session) {
  std::string text = "result " + std::to_string(result) + "\n";
  const std::map<std::string, std::string> after = session.properties();
  // Prints the properties that are new or hold another value, in name order because the map is
  // sorted; those left as they were given are not mentioned.
  for (const auto& [name, value] : after) {
    auto it = before.find(name);
    if (it == before.end() || it->second != value) text += "property " + name + "=" + value + "\n";
  }
  // The loop above sees only names that still exist, so removed ones need this second pass over
  // `before`.
  for (const auto& [name, value] : before) {
    if (!after.contains(name)) text += "property " + name + "=\n";
  }
  if (session.mode(platform::MsiRunMode::RebootAtEnd)) text += "mode RebootAtEnd\n";
  if (session.mode(platform::MsiRunMode::RebootNow)) text += "mode RebootNow\n";
  for (const platform::InstallerSession::Message& message : session.messages()) {
    char type[16];
    std::snprintf(type, sizeof type, "0x%08X", message.type);
    text += "message " + std::string(type);
    // Starts at 1 because field 0 is not reported. Fields 1 and 2 holding "2" and "DUNE9X" give
    // "|2|DUNE9X"; a message without fields ends after its type.
    for (std::size_t i = 1; i < message.fields.size(); ++i) text += "|" + message.fields[i];
    text += "\n";
  }
  return text;
}

}  // namespace ca_host
