// Tokens of the TOML reader: keys, strings, numbers, date-times and punctuation, with the line
// counter that error messages report.
#ifndef TESSERA_PACKAGE_TOML_LEXER_H
#define TESSERA_PACKAGE_TOML_LEXER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/toml_value.h"

namespace tessera::toml {

enum class TokenType {
    End,
    EndOfLine,
    Comma,
    Dot,
    Equal,
    LeftBracket,
    RightBracket,
    LeftBrace,
    RightBrace,
    BareKey,
    String,
    Bool,
    Int,
    Double,
    Time,
    Error, // `text` holds the message
};

struct Token {
    TokenType type = TokenType::End;
    std::string text;
    bool boolValue = false;
    int64_t intValue = 0;
    double doubleValue = 0.0;
    toml::Time timeValue;
};

// Works on bytes in place. Keys and values are lexed differently ("1.5" is a bare key "1", a
// dot and a bare key "5" where a key stands, a floating-point number where a value stands),
// so the reader says which one it expects.
class Lexer {
  public:
    explicit Lexer(std::string_view input) : input_(input) {}

    Token nextKeyToken();
    Token nextValueToken();

    // Lines counted so far: 1 plus every line feed consumed, also inside strings.
    int line() const { return line_; }

    bool atEnd() const { return pos_ >= input_.size(); }
    char peek() const { return input_[pos_]; }
    void advance() { ++pos_; }

  private:
    bool skipBlanksAndComments();
    bool punctuation(Token &token);
    Token readString();
    bool readEscape(std::string &out);
    Token readBasicString(bool multiLine);
    Token readLiteralString(bool multiLine);
    Token readIdent();
    Token readNumberOrTime();
    bool startsWith(std::string_view text) const { return input_.substr(pos_).starts_with(text); }

    std::string_view input_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

bool isBareKeyChar(unsigned char c);

// Splits key text into its dotted parts, each bare or a quoted string read as the reader reads
// strings, with nothing between them; false for any other shape.
bool splitKeyText(std::string_view keyText, std::vector<std::string> &parts);

} // namespace tessera::toml

#endif
