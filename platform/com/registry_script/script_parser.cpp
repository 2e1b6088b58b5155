/*
 * Turns the text of a registration script into a tree of roots, keys and values without touching
 * the registry. A tokenizer with one token of lookahead feeds a recursive descent parser, which
 * expands %NAME% replacements in names and values after tokenizing, so replaced text can't add
 * braces or other syntax. Values are encoded to registry bytes on the way. An error at any depth
 * is thrown with its line number and caught at the single entry point, which returns either a
 * complete tree or a message.
 */
#include "platform/com/registry_script/script_parser.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/registry/registry_value_codec.h"
#include "platform/text/case_fold.h"

namespace platform::registry_script {

// Both sides are folded, so names that differ only in case count as the same.
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const { return fold_case(a) < fold_case(b); }

namespace {

// A type of its own, so that parse_script catches script errors only; running out of memory, for
// one, still reaches the caller.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Quoted is kept apart from Word because quoting removes special meaning: '{' in quotes is a name,
// not an opening brace.
enum class TokenKind { Word, Quoted, Open, Close, Equals, End };

struct Token {
  // The default matters: at the end of the text next() returns the token with its kind untouched.
  TokenKind kind = TokenKind::End;
  std::string text;
  int line = 1;
};

class Parser {
 public:
  Parser(std::string_view text, const Replacements& replacements) : text_(text), replacements_(replacements) {}

  ScriptTree parse() {
    ScriptTree tree;
    for (Token token = next(); token.kind != TokenKind::End; token = next()) {
      if (token.kind != TokenKind::Word) fail(token.line, "a root key name was expected");
      ScriptRoot root;
      root.root = root_named(token);
      expect(TokenKind::Open, "'{' after the root key");
      // Values are not allowed directly below a root, only inside a key.
      root.keys = parse_body(1, false);
      tree.push_back(std::move(root));
    }
    return tree;
  }

 private:
  // Being noreturn, it can end a function that has to return a value, as in root_named.
  [[noreturn]] static void fail(int line, const std::string& what) {
    throw ScriptError("line " + std::to_string(line) + ": " + what);
  }

  static RootKey root_named(const Token& token) {
    const std::string& n = token.text;
    if (iequals(n, "HKCR") || iequals(n, "HKEY_CLASSES_ROOT")) return RootKey::ClassesRoot;
    if (iequals(n, "HKCU") || iequals(n, "HKEY_CURRENT_USER")) return RootKey::CurrentUser;
    if (iequals(n, "HKLM") || iequals(n, "HKEY_LOCAL_MACHINE")) return RootKey::LocalMachine;
    if (iequals(n, "HKU") || iequals(n, "HKEY_USERS")) return RootKey::Users;
    fail(token.line, "unknown root key '" + n + "'");
  }

  // Keys (and, below a key, values) up to the closing brace.
  std::vector<ScriptKey> parse_body(std::size_t depth, bool values_allowed, std::vector<NamedValue>* values = nullptr) {
    // Bounds the recursion here and also in the code that later walks the tree.
    if (depth > kMaxKeyNesting) fail(line_, "keys nested too deep");
    std::vector<ScriptKey> keys;
    for (;;) {
      Token token = next();
      if (token.kind == TokenKind::Close) return keys;
      if (token.kind == TokenKind::End) fail(token.line, "'}' missing at the end");
      // Only the bare word starts a value; a key called val has to be quoted.
      if (token.kind == TokenKind::Word && iequals(token.text, "val")) {
        // This test also protects the values pointer, which is null at root level, where
        // values_allowed is false.
        if (!values_allowed) fail(token.line, "a value needs a key to sit in");
        NamedValue value;
        value.name = name_of(next(), "a value name");
        expect(TokenKind::Equals, "'=' after the value name");
        value.value = parse_value();
        values->push_back(std::move(value));
        continue;
      }
      ScriptKey key;
      // A bare NoRemove, ForceRemove or Delete is a mark and the key's name follows it. A key with
      // such a name has to be quoted.
      if (token.kind == TokenKind::Word) {
        if (iequals(token.text, "NoRemove")) key.mark = KeyMark::NoRemove;
        if (iequals(token.text, "ForceRemove")) key.mark = KeyMark::ForceRemove;
        if (iequals(token.text, "Delete")) key.mark = KeyMark::Delete;
        if (key.mark != KeyMark::None) token = next();
      }
      key.name = name_of(token, "a key name");
      // Checked after replacement, so a %NAME% that expands to nothing is refused too. The same
      // goes for the backslash below, which would let one name reach down several levels.
      if (key.name.empty()) fail(token.line, "a key needs a name");
      if (key.name.find('\\') != std::string::npos) fail(token.line, "a key name holds a backslash: '" + key.name + "'");
      // Both the default value and the body are optional, so the next token may already belong to
      // the following key; it is taken only when it fits.
      Token after = peek();
      if (after.kind == TokenKind::Equals) {
        next();
        key.default_value = parse_value();
        after = peek();
      }
      if (after.kind == TokenKind::Open) {
        next();
        key.subkeys = parse_body(depth + 1, true, &key.values);
      }
      keys.push_back(std::move(key));
    }
  }

  ScriptValue parse_value() {
    Token type = next();
    if (type.kind != TokenKind::Word || type.text.size() != 1) fail(type.line, "a value type (s, e, d, q, b, m) was expected");
    Token data = next();
    if (data.kind != TokenKind::Quoted) fail(data.line, "a value in quotes was expected");
    std::string text = replaced(data);
    ScriptValue value;
    Win32Error error = kErrorSuccess;
    // Setting bit 0x20 turns an upper-case ASCII letter into lower case, so S and s are the same
    // type.
    switch (type.text[0] | 0x20) {
      case 's':
        value.type = kRegSz;
        error = encode_reg_string(text, value.data);
        break;
      case 'e':
        value.type = kRegExpandSz;
        error = encode_reg_string(text, value.data);
        break;
      case 'd':
        value.type = kRegDword;
        // The limit passed to number() makes sure the cast loses no bits: 4294967295 is accepted,
        // 4294967296 is an error.
        value.data = encode_reg_dword(static_cast<std::uint32_t>(number(data.line, text, 0xFFFFFFFFull)));
        break;
      case 'q':
        value.type = kRegQword;
        value.data = encode_reg_qword(number(data.line, text, ~0ull));
        break;
      case 'b':
        value.type = kRegBinary;
        value.data = hex_bytes(data.line, text);
        break;
      case 'm':
        value.type = kRegMultiSz;
        error = encode_reg_multi_string(split_multi(text), value.data);
        break;
      default:
        fail(type.line, "unknown value type '" + type.text + "'");
    }
    // Shared by the three string types; the numeric and binary ones report their own errors and
    // leave this at success.
    if (error != kErrorSuccess) fail(data.line, "a string value is not valid text");
    return value;
  }

  static std::uint64_t number(int line, const std::string& text, std::uint64_t max) {
    // strtoull would skip leading blanks and accept a sign, turning -1 into the largest 64-bit
    // number, so these are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text.find_first_of(" \t") != std::string::npos)
      fail(line, "'" + text + "' is not a number");
    // Only 0x selects base 16. Everything else is read as decimal, so 010 is ten, not octal eight.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x';
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    // The end pointer has to reach the end of the text, which refuses trailing characters such as
    // in 12ab.
    if (errno != 0 || end != text.c_str() + text.size() || n > max) fail(line, "'" + text + "' is not a number in range");
    return n;
  }

  static std::vector<std::uint8_t> hex_bytes(int line, const std::string& text) {
    if (text.size() % 2 != 0) fail(line, "hex bytes come in pairs");
    std::vector<std::uint8_t> bytes;
    auto digit = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
      fail(line, "'" + text + "' is not hex");
    };
    // Two digits make one byte, high half first: 1aF0 gives 0x1A and 0xF0. Empty text gives no
    // bytes.
    for (std::size_t i = 0; i < text.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    return bytes;
  }

  // The separator is a backslash followed by the digit 0, two characters in the script, not a real
  // NUL. a\0b and a\0b\0 both give a and b, since nothing is added after a final separator. An
  // empty part in the middle is kept.
  static std::vector<std::string> split_multi(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\\0", start)) != std::string::npos; start = at + 2) parts.push_back(text.substr(start, at - start));
    if (start < text.size()) parts.push_back(text.substr(start));
    return parts;
  }

  std::string name_of(const Token& token, const char* what) {
    if (token.kind != TokenKind::Word && token.kind != TokenKind::Quoted) fail(token.line, std::string(what) + " was expected");
    return replaced(token);
  }

  // %NAME% replaced by its value, %% by a percent sign.
  std::string replaced(const Token& token) const {
    const std::string& in = token.text;
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i] != '%') {
        out += in[i];
        continue;
      }
      // For %% the closing sign comes right after the first, so the name is empty and one percent
      // sign is written.
      std::size_t close = in.find('%', i + 1);
      if (close == std::string::npos) fail(token.line, "a '%' without its closing '%'");
      std::string name = in.substr(i + 1, close - i - 1);
      if (name.empty()) {
        out += '%';
      } else {
        auto found = replacements_.find(name);
        if (found == replacements_.end()) fail(token.line, "no replacement for %" + name + "%");
        // The inserted text is not scanned again, so a percent sign inside a replacement stays as
        // it is.
        out += found->second;
      }
      // Continues after the closing sign, which would otherwise open a new name.
      i = close;
    }
    return out;
  }

  void expect(TokenKind kind, const char* what) {
    Token token = next();
    if (token.kind != kind) fail(token.line, std::string(what) + " was expected");
  }

  // Reads a token and then puts back both the position and the line; without the line, breaks
  // skipped on the way would be counted twice.
  Token peek() {
    std::size_t pos = pos_;
    int line = line_;
    Token token = next();
    pos_ = pos;
    line_ = line;
    return token;
  }

  Token next() {
    while (pos_ < text_.size() && is_space(text_[pos_])) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
    Token token;
    // Taken after the white space but before the token, so an unclosed quote is reported at the
    // line where it opens.
    token.line = line_;
    if (pos_ >= text_.size()) return token;
    char c = text_[pos_];
    if (c == '\'') {
      token.kind = TokenKind::Quoted;
      for (++pos_;; ++pos_) {
        if (pos_ >= text_.size()) fail(token.line, "a quoted text without its closing quote");
        if (text_[pos_] == '\'') {
          // A doubled quote stands for one quote inside the text: 'it''s' reads as it's. The step
          // here and the loop's own together pass both characters.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
            token.text += '\'';
            ++pos_;
            continue;
          }
          ++pos_;
          return token;
        }
        if (text_[pos_] == '\n') ++line_;
        token.text += text_[pos_];
      }
    }
    // Words, braces and '=' stand between white space: {CLSID} is a name.
    while (pos_ < text_.size() && !is_space(text_[pos_])) token.text += text_[pos_++];
    // Syntax characters count only when they stand alone. HKCR{ without a space is a single word
    // and fails as an unknown root key.
    token.kind = token.text == "{"   ? TokenKind::Open
                 : token.text == "}" ? TokenKind::Close
                 : token.text == "=" ? TokenKind::Equals
                                     : TokenKind::Word;
    return token;
  }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // A view, and a reference below it: the script and the replacements must outlive the parser.
  // parse_script uses it as a temporary within one statement.
  std::string_view text_;
  const Replacements& replacements_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

// A malformed script is reported through the result, not by an exception. The tree is assigned
// only after the whole text has parsed, so after an error it stays empty and ok keeps its default.
ParseResult parse_script(std::string_view script, const Replacements& replacements) {
  ParseResult result;
  if (script.size() > kMaxScriptBytes) {
    result.error = "the script is larger than " + std::to_string(kMaxScriptBytes) + " bytes";
    return result;
  }
  try {
    result.tree = Parser(script, replacements).parse();
    result.ok = true;
  } catch (const ScriptError& error) {
    result.error = error.what();
  }
  return result;
}

}  // namespace platform::registry_script
