// Tokens of the TOML reader. Everything here is byte-wise ASCII classification and
// std::from_chars, so the host's locale never changes what a document means.
#include "package/toml_lexer.h"

#include <charconv>
#include <system_error>

#include "package/toml_time.h"

namespace tessera::toml {
namespace {

// Cuts TOML text into tokens for keys and for values, and splits a dotted key into its parts. The
// two entry points skip blanks and comments, try punctuation, then choose a string, word or number
// reader by the next character. They share a read position, which moves forward only, and a line
// counter that must be raised wherever a newline is consumed. Failures travel as error tokens
// carrying a message. Numbers and times are first gathered as one run of characters, which the
// free helpers must then match to its last character.
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed isHexDigit. Setting bit 0x20 folds capitals to small letters, so
// 'F' becomes 'f' and gives 5 + 10 = 15.
int hexValue(unsigned char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The characters that can occur in an integer, float or time. A blank is not among them, so a date
// and a time parted by a space never form one run.
bool isNumberChar(unsigned char c) {
    return isDigit(c) || c == '+' || c == '-' || c == '.' || c == ':' || c == 'E' || c == 'T' || c == 'Z' || c == '_' ||
           c == 'e';
}

Token errorToken(std::string message) {
    Token token;
    token.type = TokenType::Error;
    token.text = std::move(message);
    return token;
}

// Appends one code point as one to four bytes; zero and values above 0x10FFFF add nothing and
// raise no error. For example 0xE9 takes the two-byte branch and becomes C3 A9.
void appendUtf8(std::string &out, uint32_t codePoint) {
    if (codePoint == 0 || codePoint > 0x10FFFF) return;
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Reads a run of digits in which a single "_" may stand between two digits; the digits are
// appended to `out`. Returns the number of digits, or -1 for a misplaced "_".
std::ptrdiff_t readDigitRun(std::string_view text, std::size_t &pos, std::string &out) {
    std::ptrdiff_t digits = 0;
    while (pos < text.size()) {
        const unsigned char c = text[pos];
        if (isDigit(c)) {
            out += static_cast<char>(c);
            ++digits;
            ++pos;
        } else if (c == '_') {
            // A "_" needs a digit on both sides: "1_000" yields "1000", while "_1", "1_" and
            // "1__0" give -1.
            if (digits == 0 || pos + 1 >= text.size() || !isDigit(text[pos + 1])) return -1;
            ++pos;
        } else {
            break;
        }
    }
    return digits;
}

// Three results rather than two, because a well-formed integer that is too large must be refused,
// whereas text that is no integer may still be a float or a time.
enum class IntegerForm { None, InRange, OutOfRange };

IntegerForm readInteger(std::string_view run, int64_t &value) {
    std::size_t pos = 0;
    std::string digits;
    if (pos < run.size() && (run[pos] == '+' || run[pos] == '-')) {
        // Only the minus is copied, since std::from_chars does not accept a leading plus.
        if (run[pos] == '-') digits += '-';
        ++pos;
    }
    // Covers a missing digit, a misplaced "_" and leftover text. "2020-01-01" stops at its first
    // "-" and so is left for the other readers.
    if (readDigitRun(run, pos, digits) <= 0 || pos != run.size()) return IntegerForm::None;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() ? IntegerForm::InRange : IntegerForm::OutOfRange;
}

// Rebuilds the number without "_" and leading plus, so that std::from_chars can take it whole:
// "+1_0.5e+3" is converted from "10.5e+3".
bool readFloat(std::string_view run, double &value) {
    std::size_t pos = 0;
    std::string text;
    if (pos < run.size() && (run[pos] == '+' || run[pos] == '-')) {
        if (run[pos] == '-') text += '-';
        ++pos;
    }
    std::ptrdiff_t mantissaDigits = readDigitRun(run, pos, text);
    if (mantissaDigits < 0) return false;
    if (pos < run.size() && run[pos] == '.') {
        text += '.';
        ++pos;
        const std::ptrdiff_t fractionDigits = readDigitRun(run, pos, text);
        if (fractionDigits < 0) return false;
        // Digits on both sides of the point are counted together, so "5." and "-.5" pass and a
        // lone "-." fails the check below.
        mantissaDigits += fractionDigits;
    }
    if (mantissaDigits == 0) return false;
    if (pos < run.size() && (run[pos] == 'e' || run[pos] == 'E')) {
        text += 'e';
        ++pos;
        // A plus is kept here, unlike the leading one, because std::from_chars accepts a sign of
        // either kind in the exponent.
        if (pos < run.size() && (run[pos] == '+' || run[pos] == '-')) text += run[pos++];
        if (readDigitRun(run, pos, text) <= 0) return false;
    }
    if (pos != run.size()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Moves `pos` only on success; `value` may already have changed when it fails.
bool readFixedDigits(std::string_view text, std::size_t &pos, int count, int &value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char c = text[pos + i];
        if (!isDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t &pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// YYYY-MM-DD, optionally followed by THH:MM:SS[.fraction] and nothing, "Z", +HH:MM or -HH:MM.
bool readDateTime(std::string_view run, Time &time) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0;
    if (!readFixedDigits(run, pos, 4, year) || !expect(run, pos, '-') || !readFixedDigits(run, pos, 2, month) ||
        !expect(run, pos, '-') || !readFixedDigits(run, pos, 2, day))
        return false;
    // The month is checked before it is used to look up the days before it.
    if (year < 1900 || month < 1 || month > 12) return false;
    int64_t seconds = (daysToMonthStart(year, month) + day - 1) * 86400;
    int64_t microseconds = 0;
    // A date with no time part stands for midnight.
    if (pos < run.size()) {
        int hour = 0, minute = 0, second = 0;
        if (!expect(run, pos, 'T') || !readFixedDigits(run, pos, 2, hour) || !expect(run, pos, ':') ||
            !readFixedDigits(run, pos, 2, minute) || !expect(run, pos, ':') || !readFixedDigits(run, pos, 2, second))
            return false;
        seconds += hour * 3600 + minute * 60 + second;
        if (pos < run.size() && run[pos] == '.') {
            ++pos;
            int digits = 0;
            bool roundUp = false;
            while (pos < run.size() && isDigit(run[pos])) {
                const int digit = run[pos++] - '0';
                if (digits < 6)
                    microseconds = microseconds * 10 + digit;
                else if (digits == 6)
                    roundUp = digit >= 5; // kept to the microsecond, half up
                // The count stops at 7, so later digits are consumed but affect nothing:
                // ".1234567" keeps 123456, and the 7 rounds it up to 123457.
                if (digits <= 6) ++digits;
            }
            if (digits == 0) return false;
            // Pads short fractions to microseconds: ".5" holds 5 after one digit and is multiplied
            // by ten five times, giving 500000.
            for (int i = digits; i < 6; ++i)
                microseconds *= 10;
            // Rounding ".9999995" gives 1000000, a full second; it is left in the microseconds and
            // simply added into the ticks below.
            if (roundUp) ++microseconds;
        }
        if (pos < run.size()) {
            if (run[pos] == 'Z') {
                ++pos;
            } else if (run[pos] == '+' || run[pos] == '-') {
                const bool ahead = run[pos] == '+';
                ++pos;
                int offsetHour = 0, offsetMinute = 0;
                if (!readFixedDigits(run, pos, 2, offsetHour) || !expect(run, pos, ':') ||
                    !readFixedDigits(run, pos, 2, offsetMinute))
                    return false;
                const int64_t offset = offsetHour * 3600 + offsetMinute * 60;
                // Brings the time to UTC: 12:00:00+02:00 loses 7200 seconds and becomes 10:00. A
                // time without an offset is taken as it stands, the same as one with "Z".
                seconds += ahead ? -offset : offset;
            } else {
                return false;
            }
        }
        if (pos != run.size()) return false;
    }
    // One tick is a tenth of a microsecond, hence the factor 10.
    time.ticks = seconds * kTicksPerSecond + microseconds * 10;
    return true;
}

} // namespace

bool isBareKeyChar(unsigned char c) { return isDigit(c) || isLetter(c) || c == '_' || c == '-'; }

// Returns false at the end of the input.
bool Lexer::skipBlanksAndComments() {
    while (pos_ < input_.size()) {
        const char c = input_[pos_];
        // A carriage return counts as a blank, so a CRLF line end gives a single EndOfLine token.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
        } else if (c == '#') {
            // Stops in front of the newline, which must remain for punctuation() to report and
            // count.
            while (pos_ < input_.size() && input_[pos_] != '\n')
                ++pos_;
        } else {
            return true;
        }
    }
    return false;
}

// Reads input_[pos_] without a bounds check, so callers must first know that input is left. On
// false nothing has been consumed.
bool Lexer::punctuation(Token &token) {
    switch (input_[pos_]) {
    case '\n':
        token.type = TokenType::EndOfLine;
        ++line_;
        break;
    case ',': token.type = TokenType::Comma; break;
    case '.': token.type = TokenType::Dot; break;
    case '=': token.type = TokenType::Equal; break;
    case '[': token.type = TokenType::LeftBracket; break;
    case ']': token.type = TokenType::RightBracket; break;
    case '{': token.type = TokenType::LeftBrace; break;
    case '}': token.type = TokenType::RightBrace; break;
    default: return false;
    }
    ++pos_;
    return true;
}

Token Lexer::nextKeyToken() {
    Token token;
    // At the end of the input the token goes back just as it was constructed.
    if (!skipBlanksAndComments() || punctuation(token)) return token;
    const unsigned char c = input_[pos_];
    if (c == '"' || c == '\'') {
        return readString();
    }
    if (!isBareKeyChar(c)) return errorToken("Unknown key format");
    token.type = TokenType::BareKey;
    while (pos_ < input_.size() && isBareKeyChar(input_[pos_]))
        token.text += input_[pos_++];
    return token;
}

Token Lexer::nextValueToken() {
    Token token;
    // Punctuation comes first, so a value beginning with "." yields a Dot token; a fraction
    // without a leading zero reaches the number reader only behind a sign, as in "-.5".
    if (!skipBlanksAndComments() || punctuation(token)) return token;
    const unsigned char c = input_[pos_];
    if (c == '"' || c == '\'') return readString();
    // Letters are tested before number characters because 'E', 'T', 'Z' and 'e' belong to both
    // sets; a run can therefore never start with one of them.
    if (isLetter(c)) return readIdent();
    if (isNumberChar(c)) return readNumberOrTime();
    return errorToken("unexpected token");
}

Token Lexer::readString() {
    const char quote = input_[pos_];
    const char triple[] = {quote, quote, quote};
    // Must precede the test for an empty string, or the first two of three opening quotes would be
    // taken for one.
    if (startsWith(std::string_view(triple, 3))) {
        pos_ += 3;
        return quote == '"' ? readBasicString(true) : readLiteralString(true);
    }
    if (pos_ + 1 < input_.size() && input_[pos_ + 1] == quote) {
        pos_ += 2;
        Token token;
        token.type = TokenType::String;
        return token;
    }
    ++pos_;
    return quote == '"' ? readBasicString(false) : readLiteralString(false);
}

// Called after a backslash; false for an unknown or cut-off escape.
bool Lexer::readEscape(std::string &out) {
    if (pos_ >= input_.size()) return false;
    const char c = input_[pos_++];
    switch (c) {
    case '"':
    case '\'':
    case '\\': out += c; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case '\n':
        // A line ending backslash joins the next non-blank text.
        ++line_;
        while (pos_ < input_.size()) {
            const char d = input_[pos_];
            if (d == '\n')
                ++line_;
            else if (d != ' ' && d != '\t' && d != '\r')
                break;
            ++pos_;
        }
        return true;
    case 'u':
    case 'U': {
        const int count = c == 'u' ? 4 : 8;
        uint32_t codePoint = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= input_.size() || !isHexDigit(input_[pos_])) return false;
            // Each digit shifts the value by four bits, so the eight digits of \U exactly fill the
            // 32-bit variable.
            codePoint = codePoint * 16 + static_cast<uint32_t>(hexValue(input_[pos_++]));
        }
        appendUtf8(out, codePoint);
        return true;
    }
    default: return false;
    }
}

Token Lexer::readBasicString(bool multiLine) {
    Token token;
    token.type = TokenType::String;
    if (multiLine) {
        // Blanks and one newline straight after the opening quotes are not part of the text.
        while (pos_ < input_.size() && (input_[pos_] == ' ' || input_[pos_] == '\t'))
            ++pos_;
        if (pos_ < input_.size() && input_[pos_] == '\n') {
            ++line_;
            ++pos_;
        }
    }
    while (true) {
        if (pos_ >= input_.size()) return errorToken("string didn't end");
        // An escaped quote is consumed by readEscape together with its backslash, so it never
        // reaches this test and cannot end the string.
        if (multiLine ? startsWith("\"\"\"") : input_[pos_] == '"') {
            pos_ += multiLine ? 3 : 1;
            return token;
        }
        const char c = input_[pos_++];
        if (c == '\\') {
            if (!readEscape(token.text)) return errorToken("string has unknown escape sequence");
            continue;
        }
        if (c == '\n') ++line_;
        token.text += c;
    }
}

// No escapes are processed: a backslash followed by "n" stays two characters.
Token Lexer::readLiteralString(bool multiLine) {
    Token token;
    token.type = TokenType::String;
    if (multiLine && pos_ < input_.size() && input_[pos_] == '\n') {
        ++line_;
        ++pos_;
    }
    while (true) {
        if (pos_ >= input_.size())
            return errorToken(multiLine ? "string didn't end with ''''' ?" : "string didn't end with '''?");
        if (multiLine ? startsWith("'''") : input_[pos_] == '\'') {
            pos_ += multiLine ? 3 : 1;
            return token;
        }
        const char c = input_[pos_++];
        if (c == '\n') ++line_;
        token.text += c;
    }
}

// Takes letters only and leaves whatever follows for the next call. Words other than the two
// booleans are errors, "inf" and "nan" included.
Token Lexer::readIdent() {
    std::string word;
    while (pos_ < input_.size() && isLetter(input_[pos_]))
        word += input_[pos_++];
    Token token;
    if (word == "true" || word == "false") {
        token.type = TokenType::Bool;
        token.boolValue = word == "true";
        return token;
    }
    return errorToken("Unknown ident: " + word);
}

// Numbers outside the range of their type are refused like any other malformed token (an
// integer too large for 64 bits is not read as floating point instead).
Token Lexer::readNumberOrTime() {
    const std::size_t start = pos_;
    while (pos_ < input_.size() && isNumberChar(input_[pos_]))
        ++pos_;
    const std::string_view run = input_.substr(start, pos_ - start);
    Token token;
    // Integer is tried first because "42" would also pass as a float. A run such as "1979-05-27"
    // fails both number readers at its first "-" and ends up as a time.
    const IntegerForm integer = readInteger(run, token.intValue);
    if (integer == IntegerForm::InRange) {
        token.type = TokenType::Int;
    } else if (integer == IntegerForm::OutOfRange) {
        return errorToken("Invalid token");
    } else if (readFloat(run, token.doubleValue)) {
        token.type = TokenType::Double;
    } else if (readDateTime(run, token.timeValue)) {
        token.type = TokenType::Time;
    } else {
        return errorToken("Invalid token");
    }
    return token;
}

// Splits `a."b.c"` into "a" and "b.c". Blanks around the dots are refused, as is empty text; on
// failure `parts` may hold the parts read so far.
bool splitKeyText(std::string_view keyText, std::vector<std::string> &parts) {
    parts.clear();
    Lexer lexer(keyText);
    while (true) {
        // Checked before lexing so that blanks, comments and punctuation never count as a part.
        if (lexer.atEnd()) return false;
        const unsigned char c = lexer.peek();
        if (c != '"' && c != '\'' && !isBareKeyChar(c)) return false;
        Token token = lexer.nextKeyToken();
        // Catches a quoted part that never closes or has a bad escape, which comes back as an
        // error token.
        if (token.type != TokenType::BareKey && token.type != TokenType::String) return false;
        parts.push_back(std::move(token.text));
        if (lexer.atEnd()) return true;
        if (lexer.peek() != '.') return false;
        // After the dot another part is required: "a." returns to the top of the loop at the end
        // of the input and fails there.
        lexer.advance();
    }
}

} // namespace tessera::toml
