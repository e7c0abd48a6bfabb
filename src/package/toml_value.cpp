// Lookup, mutation and merge on the TOML document tree, with the runtime error texts that the
// installer never lets reach its caller.
#include "package/toml_value.h"

#include "package/toml_lexer.h"

namespace tessera::toml {

const char *typeName(int tag) {
    // The order must match the numbers of ValueType, which are used as the index.
    static const char *const names[] = {"null", "bool", "int", "double", "string", "time", "array", "table"};
    if (tag < 0 || tag >= static_cast<int>(std::size(names))) return "unknown";
    return names[tag];
}

// Moving a variant keeps its alternative, so without the reset the source would still claim to be
// an array or table while its Box holds a null pointer.
Value::Value(Value &&other) noexcept : content_(std::move(other.content_)) { other.content_ = std::monostate{}; }

Value &Value::operator=(Value &&other) noexcept {
    // Without this test, a self-move would clear the value in the second assignment.
    if (this != &other) {
        content_ = std::move(other.content_);
        other.content_ = std::monostate{};
    }
    return *this;
}

Value::~Value() = default;

void Value::typeMismatch(ValueType requested) const {
    throw TomlError(std::string("type error: this value is ") + typeName(type()) + " but " + typeName(requested) +
                    " was requested");
}

// Null covers three cases alike: not a table, malformed key text, or a missing part. The text
// a."b.c" is walked as the two parts a and b.c.
const Value *Value::find(std::string_view keyText) const {
    if (!is<Table>()) return nullptr;
    std::vector<std::string> parts;
    if (!splitKeyText(keyText, parts)) return nullptr;
    const Value *node = this;
    for (const std::string &part : parts) {
        if (!node->is<Table>()) return nullptr;
        const Table &table = node->as<Table>();
        const auto it = table.find(part);
        if (it == table.end()) return nullptr;
        node = &it->second;
    }
    return node;
}

Value *Value::find(std::string_view keyText) {
    return const_cast<Value *>(static_cast<const Value *>(this)->find(keyText));
}

// Turns find()'s null into an exception, so get() can dereference the result unchecked.
const Value *Value::lookup(std::string_view keyText) const {
    if (!is<Table>()) throw TomlError("type must be table to do get(key).");
    const Value *found = find(keyText);
    if (found == nullptr) throw TomlError("key " + std::string(keyText) + " was not found.");
    return found;
}

Value *Value::set(const std::string &key, const Value &v) {
    if (!valid()) *this = Value(Table());
    if (!is<Table>()) throw TomlError("type must be table to do set(key, v).");
    Value copy(v); // `v` may live inside the value it replaces
    // Inserts a null value for a new key and otherwise reuses the old entry. Map nodes do not
    // move, so the returned pointer survives later insertions.
    Value &slot = as<Table>()[key];
    slot = std::move(copy);
    return &slot;
}

Value *Value::push(const Value &v) {
    if (!valid()) *this = Value(Array());
    if (!is<Array>()) throw TomlError("type must be array to do push(Value).");
    // `v` may be an element of this very array, which push_back can reallocate.
    Value copy(v);
    Array &array = as<Array>();
    array.push_back(std::move(copy));
    // Valid only until the array grows again.
    return &array.back();
}

Value *Value::ensure(std::string_view keyText) {
    std::vector<std::string> parts;
    if (!splitKeyText(keyText, parts)) throw TomlError("invalid key");
    Value *node = this;
    for (const std::string &part : parts) {
        if (!node->valid()) *node = Value(Table());
        // Everything below a newly made table is null, so this can raise only before the first
        // change, and the tree stays as it was.
        if (!node->is<Table>()) throw TomlError("encountered non table value");
        // A missing last part stays null, since only the next pass would turn it into a table.
        node = &node->as<Table>()[part];
    }
    return node;
}

const Value *Value::child(std::string_view key) const {
    if (!is<Table>()) return nullptr;
    const Table &table = as<Table>();
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

Value *Value::child(std::string_view key) { return const_cast<Value *>(static_cast<const Value *>(this)->child(key)); }

// Only two tables are merged in depth; otherwise the incoming value replaces the old one, arrays
// included. {a={x=1}, b=1} merged with {a={y=2}, b=3} gives {a={x=1, y=2}, b=3}.
bool Value::merge(const Value &other) {
    if (this == &other) return true;
    if (!is<Table>() || !other.is<Table>()) return false;
    for (const auto &[key, incoming] : other.as<Table>()) {
        Value *existing = child(key);
        if (existing != nullptr && existing->is<Table>() && incoming.is<Table>()) {
            if (!existing->merge(incoming)) return false;
        } else {
            set(key, incoming);
        }
    }
    return true;
}

// Compares tag and content, arrays and tables in depth. Int 1 and double 1.0 differ.
bool Value::operator==(const Value &other) const { return content_ == other.content_; }

} // namespace tessera::toml
