// The TOML reader: table headers, key/value lines, arrays and inline tables over the lexer's
// tokens, stopping at the first error.
#include "package/toml_reader.h"

#include <iterator>

#include "package/toml_lexer.h"

namespace tessera::toml {
namespace {

bool isKey(const Token &token) { return token.type == TokenType::BareKey || token.type == TokenType::String; }
bool endsLine(const Token &token) { return token.type == TokenType::EndOfLine || token.type == TokenType::End; }

// Recursive descent over the lexer's tokens. run() takes the first token of each line and hands it
// to parseTableHeader or parseKeyValue. A header only moves current_, and the key lines after it
// write into that table. A parse function returns false on failure, and error_ keeps the first
// message, which comes from the innermost call that had one.
class Reader {
  public:
    explicit Reader(std::string_view text) : lexer_(text) {}

    ParseResult run();

  private:
    // Only the first message counts; the wrappers added on the way out are then ignored.
    void addError(const std::string &message) {
        // The line is the lexer's at the moment of this call, so a message added after a line feed
        // was consumed names the following line.
        if (error_.empty()) error_ = "Error: line " + std::to_string(lexer_.line()) + ": " + message;
    }
    bool failWith(const std::string &message) {
        addError(message);
        return false;
    }
    // Where a key or a value stands, a lexer error carries its own message, which then comes
    // before the parser's. Elsewhere (delimiters, line ends) the parser's message or the
    // wrapper added on the way out is what the caller sees.
    bool fail(const Token &token, const char *message) {
        addError(token.type == TokenType::Error ? token.text : std::string(message));
        return false;
    }
    // Leaves error_ empty for an ordinary wrong token, so run() then supplies "error when parsing
    // group key".
    bool failSilently(const Token &token) {
        if (token.type == TokenType::Error) addError(token.text);
        return false;
    }

    bool parseTableHeader();
    bool walkTableHeader(const std::vector<std::string> &parts, bool arrayOfTables);
    bool parseKeyValue(const Token &keyToken);
    bool parseValue(const Token &token, Value &out);
    bool parseArray(Value &out);
    bool parseInlineTable(Value &out);
    // Line ends carry no meaning between array elements. End is not skipped, so an unclosed array
    // stops at the end of the text instead of looping.
    Token nextValueSkippingLines() {
        Token token = lexer_.nextValueToken();
        while (token.type == TokenType::EndOfLine)
            token = lexer_.nextValueToken();
        return token;
    }

    // Arrays and inline tables nest by recursion; a bound keeps hostile input from exhausting the
    // stack (and the tree's own recursive copy, comparison and release).
    static constexpr int kMaxNesting = 256;
    // Counts the arrays and inline tables open at this moment, both kinds together. Siblings do
    // not add up.
    int nesting_ = 0;

    Lexer lexer_;
    // Starts as an empty table, so empty text gives a valid empty document and not a null value.
    Value root_{Value::Table()};
    // The table that key lines fill, somewhere inside root_. Appending to an array of tables may
    // move its elements, so walkTableHeader sets this pointer anew on every header that succeeds.
    Value *current_ = &root_;
    std::string error_;
};

ParseResult Reader::run() {
    while (true) {
        const Token token = lexer_.nextKeyToken();
        if (token.type == TokenType::EndOfLine) continue;
        if (token.type == TokenType::End) break;
        if (token.type == TokenType::LeftBracket) {
            if (!parseTableHeader()) {
                // Takes effect only when nothing more precise was recorded further down.
                addError("error when parsing group key");
                // The partly built root_ is dropped. Callers get a null value, for which valid()
                // is false.
                return {Value(), error_};
            }
        } else if (!parseKeyValue(token)) {
            addError("error when parsing key Value");
            return {Value(), error_};
        }
    }
    return {std::move(root_), std::string()};
}

// Called after the opening "[".
bool Reader::parseTableHeader() {
    Token token = lexer_.nextKeyToken();
    bool arrayOfTables = false;
    if (token.type == TokenType::LeftBracket) {
        arrayOfTables = true;
        token = lexer_.nextKeyToken();
    }
    std::vector<std::string> parts;
    // Each pass starts on a key and ends on the token after it: a dot leads to the next key,
    // anything else leaves the loop. [a.b] gives the parts a and b, while [] and [a.] fail because
    // the bracket is not a key.
    while (true) {
        if (!isKey(token)) return failSilently(token);
        parts.push_back(token.text);
        token = lexer_.nextKeyToken();
        if (token.type != TokenType::Dot) break;
        token = lexer_.nextKeyToken();
    }
    if (token.type != TokenType::RightBracket) return false;
    if (arrayOfTables) {
        token = lexer_.nextKeyToken();
        if (token.type != TokenType::RightBracket) return false;
    }
    // The header must be alone on its line. The tree is not touched before this check has passed.
    token = lexer_.nextKeyToken();
    if (!endsLine(token)) return false;
    return walkTableHeader(parts, arrayOfTables);
}

// Headers are absolute, so the walk starts at root_ each time and creates missing tables on the
// way. An existing table is entered again and keeps its earlier keys.
bool Reader::walkTableHeader(const std::vector<std::string> &parts, bool arrayOfTables) {
    Value *node = &root_;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Cannot raise: root_ is a table, and every branch below leaves node on a table or
        // returns.
        Value::Table &table = node->as<Value::Table>();
        const auto it = table.find(parts[i]);
        if (arrayOfTables && i + 1 == parts.size()) {
            if (it == table.end()) {
                // set() returns the stored array and push() the new element, so node ends on the
                // fresh table.
                node = node->set(parts[i], Value(Value::Array()))->push(Value(Value::Table()));
                continue;
            }
            // Arrays stay of one type: tables join only an empty array or an array of tables.
            Value &existing = it->second;
            if (!existing.is<Value::Array>() ||
                (!existing.as<Value::Array>().empty() && !existing.as<Value::Array>().front().is<Value::Table>()))
                return false;
            node = existing.push(Value(Value::Table()));
            continue;
        }
        if (it == table.end()) {
            node = node->set(parts[i], Value(Value::Table()));
        } else if (it->second.is<Value::Table>()) {
            node = &it->second;
        } else if (it->second.is<Value::Array>() && !it->second.as<Value::Array>().empty() &&
                   it->second.as<Value::Array>().front().is<Value::Table>() &&
                   it->second.as<Value::Array>().back().is<Value::Table>()) {
            // The last element is the open one: after two [[p]] headers, [p.q] puts q into the
            // second p.
            node = &it->second.as<Value::Array>().back();
        } else {
            return false;
        }
    }
    // Reached only when the whole path could be walked, so a refused header leaves current_ alone.
    current_ = node;
    return true;
}

bool Reader::parseKeyValue(const Token &keyToken) {
    if (!isKey(keyToken)) return fail(keyToken, "parse key failed");
    const std::string key = keyToken.text;
    const Token equal = lexer_.nextKeyToken();
    // The key is a single token. In "a.b = 1" a dot follows a, so the line ends here.
    if (equal.type != TokenType::Equal) return failWith("no equal?");
    Value value;
    if (!parseValue(lexer_.nextValueToken(), value)) return false;
    // The line feed is consumed before the key is checked, so a duplicate reports the next line.
    const Token end = lexer_.nextValueToken();
    // No message of its own, so text after the value is reported through run()'s wrapper.
    if (!endsLine(end)) return false;
    // Tables made by headers count as well: after [a.b], a line "b = 1" under [a] is refused.
    if (current_->child(key) != nullptr) {
        addError("Multiple same key: " + key);
        return false;
    }
    current_->set(key, value);
    return true;
}

bool Reader::parseValue(const Token &token, Value &out) {
    switch (token.type) {
    case TokenType::String: out = Value(token.text); return true;
    case TokenType::Bool: out = Value(token.boolValue); return true;
    case TokenType::Int: out = Value(token.intValue); return true;
    case TokenType::Double: out = Value(token.doubleValue); return true;
    case TokenType::Time: out = Value(token.timeValue); return true;
    case TokenType::LeftBracket:
    case TokenType::LeftBrace: {
        // 256 open levels are accepted, and the bracket that would open the 257th fails.
        if (nesting_ == kMaxNesting) return failWith("nested too deeply");
        ++nesting_;
        const bool ok = token.type == TokenType::LeftBracket ? parseArray(out) : parseInlineTable(out);
        // Lowered on failure too, so the count matches the open levels on every way out.
        --nesting_;
        return ok;
    }
    // Also takes End, EndOfLine and stray punctuation, so "a =" with nothing after it ends here.
    default: return fail(token, "unexpected token");
    }
}

// Called after the opening "[".
bool Reader::parseArray(Value &out) {
    Value array{Value::Array()};
    Token token = nextValueSkippingLines();
    // The test runs again after a comma, so a trailing comma as in [1, 2,] is accepted. [,] fails,
    // since parseValue refuses the comma.
    while (token.type != TokenType::RightBracket) {
        Value element;
        if (!parseValue(token, element)) return false;
        const Value::Array &elements = array.as<Value::Array>();
        // Comparing with the first element is enough, because each earlier one already matched it.
        // Only tags are compared: [1, 2.5] fails, but [[1], ["a"]] passes.
        if (!elements.empty() && elements.front().type() != element.type()) {
            addError("type check failed");
            return false;
        }
        array.push(element);
        token = nextValueSkippingLines();
        if (token.type == TokenType::Comma)
            token = nextValueSkippingLines();
        else if (token.type != TokenType::RightBracket)
            return false;
    }
    out = std::move(array);
    return true;
}

// Called after the opening "{".
bool Reader::parseInlineTable(Value &out) {
    Value table{Value::Table()};
    Token token = lexer_.nextKeyToken();
    if (token.type != TokenType::RightBrace) {
        while (true) {
            // Unlike in arrays, line ends are not skipped here, and a closing brace right after a
            // comma is refused because it is not a key.
            if (!isKey(token)) return fail(token, "parse key failed");
            const std::string key = token.text;
            const Token equal = lexer_.nextKeyToken();
            if (equal.type != TokenType::Equal) return failWith("no equal?");
            Value value;
            if (!parseValue(lexer_.nextValueToken(), value)) return false;
            if (table.child(key) != nullptr) {
                addError("inline table has multiple same keys: key=" + key);
                return false;
            }
            table.set(key, value);
            token = lexer_.nextKeyToken();
            if (token.type == TokenType::RightBrace) break;
            if (token.type != TokenType::Comma) return failWith("inline table didn't have ',' for delimiter?");
            token = lexer_.nextKeyToken();
        }
    }
    out = std::move(table);
    return true;
}

} // namespace

ParseResult parse(std::string_view text) {
    // A UTF-8 byte-order mark is skipped; a lone 0xEF stays and is refused as a key.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    return Reader(text).run();
}

ParseResult parse(std::istream &in) {
    // No text has been read yet, so this reason has no line number.
    if (!in) return {Value(), "stream is in bad state. file does not exist?"};
    // The lexer works on one contiguous view, so the whole stream is read first. This string must
    // outlive the parse() call below; the resulting tree holds its own strings.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parse(std::string_view(text));
}

} // namespace tessera::toml
