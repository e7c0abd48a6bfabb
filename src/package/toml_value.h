// The TOML document tree used by the package installer: tagged values with lookup, mutation,
// merge and a writer whose output becomes a screenset's config.txt.
#ifndef TESSERA_PACKAGE_TOML_VALUE_H
#define TESSERA_PACKAGE_TOML_VALUE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessera::toml {

// Type tags; the numbers are part of the model (they index the names used in messages).
enum class ValueType : int { Null = 0, Bool = 1, Int = 2, Double = 3, String = 4, Time = 5, Array = 6, Table = 7 };

// "null", "bool", ... for the eight tags, "unknown" for anything else.
const char *typeName(int tag);
inline const char *typeName(ValueType type) { return typeName(static_cast<int>(type)); }

// Lookup and mutation on a value of the wrong type raise this; the installer checks types first.
class TomlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// 100-nanosecond ticks since 1970-01-01T00:00:00 UTC.
struct Time {
    int64_t ticks = 0;
    bool operator==(const Time &) const = default;
};

class Value;

namespace detail {
// Deep-copying owner, so that a Value can hold its own array and table types.
template <class T> class Box {
  public:
    Box() : item_(std::make_unique<T>()) {}
    explicit Box(T item) : item_(std::make_unique<T>(std::move(item))) {}
    Box(const Box &other) : item_(std::make_unique<T>(*other.item_)) {}
    Box(Box &&) noexcept = default;
    Box &operator=(const Box &other) {
        if (this != &other) item_ = std::make_unique<T>(*other.item_);
        return *this;
    }
    Box &operator=(Box &&) noexcept = default;
    bool operator==(const Box &other) const { return *item_ == *other.item_; }
    T &operator*() const { return *item_; }
    T *operator->() const { return item_.get(); }

  private:
    std::unique_ptr<T> item_;
};
} // namespace detail

class Value {
  public:
    using Array = std::vector<Value>;
    // Ordered byte-wise (std::string compares as unsigned char), a proper prefix first.
    using Table = std::map<std::string, Value, std::less<>>;

    Value() = default;
    Value(bool v) : content_(v) {}
    Value(int v) : content_(int64_t{v}) {}
    Value(int64_t v) : content_(v) {}
    Value(double v) : content_(v) {}
    Value(const char *v) : content_(std::string(v)) {}
    Value(std::string v) : content_(std::move(v)) {}
    Value(Time v) : content_(v) {}
    Value(Array v) : content_(detail::Box<Array>(std::move(v))) {}
    Value(Table v) : content_(detail::Box<Table>(std::move(v))) {}

    Value(const Value &) = default;
    Value &operator=(const Value &) = default;
    // A moved-from value is null, never a value with a missing array or table.
    Value(Value &&other) noexcept;
    Value &operator=(Value &&other) noexcept;
    ~Value();

    ValueType type() const { return static_cast<ValueType>(content_.index()); }
    bool valid() const { return type() != ValueType::Null; }
    template <class T> bool is() const;

    // The content as T; raises "type error: ..." when the tag differs.
    template <class T> const T &as() const;
    template <class T> T &as();

    // Reads `keyText` as dotted key parts (bare or quoted); none when this is not a table or the
    // key text has another shape.
    // The entry stored under exactly `key` in a table (no key-text parsing), or null. Duplicate
    // checks and merges use it: a key's own text may hold dots or quotes that find() would read as
    // a path.
    const Value *child(std::string_view key) const;
    Value *child(std::string_view key);
    const Value *find(std::string_view keyText) const;
    Value *find(std::string_view keyText);

    // The value found under `keyText` as T.
    template <class T> const T &get(std::string_view keyText) const;

    // Stores a copy under exactly `key` (no dotted splitting); a null value becomes a table first.
    Value *set(const std::string &key, const Value &v);
    // Appends a copy; a null value becomes an array first.
    Value *push(const Value &v);

    // Walks `keyText` as dotted key parts, creating missing tables on the way, and returns the
    // value at its end (a new null value when missing).
    Value *ensure(std::string_view keyText);

    // Merges table `other` into this table key by key, tables recursively.
    bool merge(const Value &other);

    // Writes the value as TOML text. `keyPrefix` is the written dotted key of this table's
    // section; indent -1 writes no indentation at any depth, n >= 0 indents this table's lines
    // by n blanks and each nested section's content by two more.
    void write(std::ostream &out, const std::string &keyPrefix = std::string(), int indent = -1) const;

    bool operator==(const Value &other) const;

  private:
    using Content =
        std::variant<std::monostate, bool, int64_t, double, std::string, Time, detail::Box<Array>, detail::Box<Table>>;
    const Value *lookup(std::string_view keyText) const;
    [[noreturn]] void typeMismatch(ValueType requested) const;

    Content content_;
};

namespace detail {
template <class T> struct TagOf;
template <> struct TagOf<bool> { static constexpr ValueType tag = ValueType::Bool; };
template <> struct TagOf<int64_t> { static constexpr ValueType tag = ValueType::Int; };
template <> struct TagOf<double> { static constexpr ValueType tag = ValueType::Double; };
template <> struct TagOf<std::string> { static constexpr ValueType tag = ValueType::String; };
template <> struct TagOf<Time> { static constexpr ValueType tag = ValueType::Time; };
template <> struct TagOf<Value::Array> { static constexpr ValueType tag = ValueType::Array; };
template <> struct TagOf<Value::Table> { static constexpr ValueType tag = ValueType::Table; };
} // namespace detail

template <class T> bool Value::is() const { return type() == detail::TagOf<T>::tag; }

template <class T> const T &Value::as() const {
    constexpr ValueType tag = detail::TagOf<T>::tag;
    if (type() != tag) typeMismatch(tag);
    if constexpr (tag == ValueType::Array || tag == ValueType::Table)
        return *std::get<detail::Box<T>>(content_);
    else
        return std::get<T>(content_);
}

template <class T> T &Value::as() { return const_cast<T &>(static_cast<const Value *>(this)->as<T>()); }

template <class T> const T &Value::get(std::string_view keyText) const { return lookup(keyText)->as<T>(); }

} // namespace tessera::toml

#endif
