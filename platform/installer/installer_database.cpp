// The installer database file and the view queries it answers.
#include "platform/installer/installer_database.h"

#include <cctype>
#include <vector>

#include "platform/machine/machine_db.h"
#include "platform/text/case_fold.h"

namespace platform {

namespace {

struct Token {
  // Name and QuotedName stay apart because a bare word may be a keyword, while a backquoted one is
  // a name whatever it spells.
  enum class Kind { Name, QuotedName, Star, Comma, Equals, Marker };
  Kind kind;
  std::string text;
};

// The cast matters: isalnum is undefined for negative values, which a plain char can have for
// bytes above 127.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.'; }

// Splits a query into tokens; nullopt for any character outside the form.
std::optional<std::vector<Token>> tokenize(std::string_view query) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < query.size()) {
    char c = query[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '*') {
      tokens.push_back({Token::Kind::Star, "*"});
      ++i;
    } else if (c == ',') {
      tokens.push_back({Token::Kind::Comma, ","});
      ++i;
    } else if (c == '=') {
      tokens.push_back({Token::Kind::Equals, "="});
      ++i;
    } else if (c == '?') {
      tokens.push_back({Token::Kind::Marker, "?"});
      ++i;
    } else if (c == '`') {
      // For `Name` with its opening backquote at 7, end is 12 and the name is the 4 characters
      // from 8. A backquote that is never closed refuses the query.
      std::size_t end = query.find('`', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      std::string name(query.substr(i + 1, end - i - 1));
      if (name.empty()) return std::nullopt;
      // Backquotes don't widen the set of characters. A bracket let through here would break out
      // of the brackets the parser puts around names.
      for (char n : name) {
        if (!is_name_char(n)) return std::nullopt;
      }
      tokens.push_back({Token::Kind::QuotedName, std::move(name)});
      i = end + 1;
    } else if (is_name_char(c)) {
      // Takes the longest run of name characters, so "FROMx" is one name and not a keyword
      // followed by x.
      std::size_t end = i;
      while (end < query.size() && is_name_char(query[end])) ++end;
      tokens.push_back({Token::Kind::Name, std::string(query.substr(i, end - i))});
      i = end;
    } else {
      return std::nullopt;  // quotes, literals' delimiters, operators, ';'
    }
  }
  // An empty or blank query gives an empty list, which the parser refuses for want of SELECT.
  return tokens;
}

// Reads the tokens once from left to right. The helpers move position_ on a match and leave it
// alone otherwise, so parse can try an optional part and go on. Nothing sets position_ back, so a
// parser serves for one parse.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Builds the statement from fixed text and checked names. "select `Data` from `Binary` where
  // `Name` = ?" becomes "SELECT [Data] FROM [Binary] WHERE [Name] = ?1" with a count of 1.
  std::optional<ViewQuery> parse() {
    if (!keyword("SELECT")) return std::nullopt;
    std::string columns;
    if (accept(Token::Kind::Star)) {
      columns = "*";
    } else {
      // At least one column is needed, and a comma must be followed by another. "SELECT a, FROM t"
      // fails because name() doesn't take a bare FROM.
      do {
        std::optional<std::string> column = name();
        if (!column) return std::nullopt;
        if (!columns.empty()) columns += ", ";
        columns += quoted(*column);
      } while (accept(Token::Kind::Comma));
    }
    if (!keyword("FROM")) return std::nullopt;
    std::optional<std::string> table = name();
    if (!table) return std::nullopt;
    ViewQuery result;
    result.sql = "SELECT " + columns + " FROM " + quoted(*table);
    if (keyword("WHERE")) {
      do {
        std::optional<std::string> column = name();
        if (!column || !accept(Token::Kind::Equals) || !accept(Token::Kind::Marker)) return std::nullopt;
        // Chosen before the count goes up: 0 means this is the first condition. The raised count
        // then numbers the marker, so the markers run ?1, ?2 in the order of the query.
        result.sql += result.parameter_count == 0 ? " WHERE " : " AND ";
        ++result.parameter_count;
        result.sql += quoted(*column) + " = ?" + std::to_string(result.parameter_count);
      } while (keyword("AND"));
    }
    // Tokens left over, such as a second table or an ORDER BY, refuse the whole query rather than
    // being dropped.
    if (position_ != tokens_.size()) return std::nullopt;
    return result;
  }

 private:
  static bool is_keyword(std::string_view text) {
    return iequals(text, "SELECT") || iequals(text, "FROM") || iequals(text, "WHERE") || iequals(text, "AND");
  }

  // Names hold only letters, digits, '_' and '.'. Brackets, not double
  // quotes: SQLite takes an unknown double-quoted name for a string.
  static std::string quoted(const std::string& identifier) { return "[" + identifier + "]"; }

  // Takes bare words alone, in any case; a backquoted `FROM` is left for name().
  bool keyword(std::string_view word) {
    if (position_ < tokens_.size() && tokens_[position_].kind == Token::Kind::Name &&
        iequals(tokens_[position_].text, word)) {
      ++position_;
      return true;
    }
    return false;
  }

  bool accept(Token::Kind kind) {
    if (position_ < tokens_.size() && tokens_[position_].kind == kind) {
      ++position_;
      return true;
    }
    return false;
  }

  // Returns a copy of the text without its backquotes. A bare keyword is refused and stays unread,
  // so a column called From has to be backquoted.
  std::optional<std::string> name() {
    if (position_ >= tokens_.size()) return std::nullopt;
    const Token& token = tokens_[position_];
    if (token.kind == Token::Kind::QuotedName || (token.kind == Token::Kind::Name && !is_keyword(token.text))) {
      ++position_;
      return token.text;
    }
    return std::nullopt;
  }

  std::vector<Token> tokens_;
  std::size_t position_ = 0;
};

}  // namespace

// Can be called again on the same file: each table is made only if it is missing, and existing
// rows stay.
void create_installer_database(const std::filesystem::path& file) {
  MachineDb db(file.string());
  db.exec("CREATE TABLE IF NOT EXISTS \"Binary\" (\"Name\" TEXT PRIMARY KEY NOT NULL, \"Data\" BLOB)");
  // What a runner plays the product from (installer_tables.h).
  db.exec("CREATE TABLE IF NOT EXISTS \"CustomAction\" (\"Action\" TEXT PRIMARY KEY NOT NULL, \"Type\" INTEGER NOT NULL,"
          " \"Source\" TEXT, \"Target\" TEXT, \"DataProperty\" TEXT)");
  // The two-part key allows one action for each number within a mode, while different modes can
  // use the same numbers.
  db.exec("CREATE TABLE IF NOT EXISTS \"Sequence\" (\"Mode\" TEXT NOT NULL, \"Number\" INTEGER NOT NULL,"
          " \"Action\" TEXT NOT NULL, PRIMARY KEY (\"Mode\", \"Number\"))");
  db.exec("CREATE TABLE IF NOT EXISTS \"Property\" (\"Property\" TEXT PRIMARY KEY NOT NULL, \"Value\" TEXT)");
  db.exec("CREATE TABLE IF NOT EXISTS \"File\" (\"Path\" TEXT PRIMARY KEY NOT NULL, \"Data\" BLOB)");
}

// Makes the tables first, so it also works on a file that doesn't exist yet. Name is the primary
// key, so a second row of the same name replaces the first one's data.
void add_binary_row(const std::filesystem::path& file, std::string_view name, std::span<const std::uint8_t> data) {
  create_installer_database(file);
  MachineDb db(file.string());
  // The bind numbers match ?1 and ?2, and name and data travel as bound values, not as statement
  // text.
  db.prepare("INSERT OR REPLACE INTO \"Binary\" (\"Name\", \"Data\") VALUES (?1, ?2)")
      .bind(1, name)
      .bind_blob(2, data)
      .step();
}

// The two stages refuse different things: tokenize a character outside the form, the parser a
// wrong order of tokens. Either way the caller gets nullopt, with no hint which it was.
std::optional<ViewQuery> translate_view_query(std::string_view query) {
  std::optional<std::vector<Token>> tokens = tokenize(query);
  if (!tokens) return std::nullopt;
  return Parser(std::move(*tokens)).parse();
}

}  // namespace platform
