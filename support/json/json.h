// JSON reading and writing for records and dynamic values.
//
// A record is a plain struct plus one table of its members (json::Record<T>); every reader and
// writer walks that table at compile time, so no record has a hand-written reader or writer.
//
//   struct EditorPolicy { std::string font_family = "times"; std::uint16_t font_size = 12; };
//   template <> struct json::Record<EditorPolicy> {
//       static constexpr std::string_view name = "EditorPolicy";
//       static constexpr auto members = std::tuple{
//           json::member("font_family", &EditorPolicy::font_family, json::defaulted),
//           json::member("font_size", &EditorPolicy::font_size, json::defaulted)};
//   };
//
// Reading is one pass over the text without building a tree. Failures are texts such as
// "missing field `id`" or "invalid type: null, expected a string", followed by
// " at line L column C" when read from text; read from an already parsed json::Value they carry no
// place. Lines count from 1, columns count the bytes of the line up to the byte where reading
// stopped (column 0: the fault came right after a line break). The text must be UTF-8: a string
// holding anything else fails with "invalid unicode code point".
//
// Supported member and value types: bool; std::int8_t..std::int64_t and std::uint8_t..
// std::uint64_t (width-checked); double; std::string; std::optional<X>; std::vector<X>;
// std::map<std::string, X>; std::unordered_map<std::string, X>; json::Value; records (Record<T>);
// unit enumerations written as strings (Enum<T>); leaf types carried as a string (Codec<T>);
// json::WithText<X> (an X with the text it was read from); json::Dynamic<R> (a json::Value held
// as the record R when it has R's form).
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace json {

// ---------------------------------------------------------------------------------------------
// Member tables

// How a member is read when its key (or its element of the array form) is absent.
//   required:  absent fails with "missing field `key`" (array form: "invalid length N, ...").
//   defaulted: absent keeps the value of the struct's default member initialiser (both forms).
//   optional:  a std::optional member; an absent key reads as none. In the array form its element
//              must be present (null for none), as for a required member.
// A std::optional member accepts null whatever its presence; other members refuse null.
enum class Presence { required, defaulted, optional };
inline constexpr Presence required = Presence::required;
inline constexpr Presence defaulted = Presence::defaulted;
inline constexpr Presence optional = Presence::optional;

// How a member is written.
//   always:          always written (a none as null).
//   null_when_none:  always written, a none as null (the same as always; says what is meant).
//   skip_when_none:  left out when the std::optional member is none.
//   skip_when_empty: left out when empty: none, an empty string, list or map, or false.
enum class Emit { always, null_when_none, skip_when_none, skip_when_empty };

template <class C, class M>
struct Member {
    std::string_view key;
    M C::*field;
    Presence presence;
    Emit emit;
};

// One row of a member table: the JSON key, the data member, how it is read and written.
template <class C, class M>
constexpr Member<C, M> member(std::string_view key, M C::*field,
                              Presence presence = Presence::required, Emit emit = Emit::always) {
    return Member<C, M>{key, field, presence, emit};
}

// Specialise per record:
//   static constexpr std::string_view name;   // "struct <name>" in failure texts
//   static constexpr auto members = std::tuple{json::member(...), ...};   // declaration order
// Records are read from an object (exact keys; unknown keys skipped but checked to be
// well-formed; "duplicate field `k`" at the repeated key; "missing field `k`" for the first
// required member absent, in declaration order) or from an array of the members in declaration
// order ("invalid length N, expected struct X with M elements"; surplus elements fail with
// "trailing characters"). They are written as an object with the members in declaration order.
template <class T>
struct Record;

// Specialise for unit enumerations carried as strings:
//   static constexpr std::string_view name;   // "enum <name>"
//   static constexpr std::array variants = {std::pair{E::a, std::string_view{"a"}}, ...};
// Read from the string or from the one-member object {"a": null}; an unknown text fails with
// "unknown variant `x`, expected `a` or `b`" ("expected one of `a`, `b`, `c`" for three or more).
// Written as the bare string.
template <class T>
struct Enum;

// Specialise for leaf types carried as a JSON string (a calendar date, say):
//   static std::expected<T, std::string> from_string(std::string_view);   // text gets the place
//   static std::string to_string(const T&);
//   static constexpr std::string_view expected = "...";   // optional; "a string" when absent
template <class T>
struct Codec;

template <class T>
concept record_type = requires {
    Record<T>::name;
    Record<T>::members;
};

template <class T>
concept enum_type = requires {
    Enum<T>::name;
    Enum<T>::variants;
};

template <class T>
concept codec_type = requires(std::string_view text, const T& value) {
    { Codec<T>::from_string(text) } -> std::same_as<std::expected<T, std::string>>;
    { Codec<T>::to_string(value) } -> std::convertible_to<std::string>;
};

template <class T>
concept integer_type = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                       !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                       !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// ---------------------------------------------------------------------------------------------
// Dynamic JSON

// A JSON value: null, boolean, integer (unsigned or negative signed, kept apart from floating
// point), floating point, string, array or object. Objects keep one value per key (a key read
// twice keeps its last value) and are written with their keys in ascending byte order. A
// non-negative integer is always held as unsigned; a non-finite double becomes null.
//
// A value takes 16 bytes: numbers and booleans in place, strings, arrays and objects behind one
// pointer each (strings of at most one ASCII character behind a pointer to one shared copy).
// Objects hold their members in one array sorted by key. Values may nest without limit: copying,
// comparing, writing and destroying walk the tree without recursion.
namespace detail {
class TextReader;
}

class Value {
  public:
    using Array = std::vector<Value>;
    class Object;
    enum class Kind : std::uint8_t {
        null,
        boolean,
        unsigned_integer,
        signed_integer,
        floating,
        string,
        array,
        object
    };

    Value() noexcept : kind_(Kind::null), u_(0) {}
    Value(std::nullptr_t) noexcept : Value() {}
    Value(bool b) noexcept : kind_(Kind::boolean), u_(0) { b_ = b; }
    template <integer_type I>
    Value(I i) noexcept {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0) {
                kind_ = Kind::signed_integer;
                i_ = static_cast<std::int64_t>(i);
                return;
            }
        }
        kind_ = Kind::unsigned_integer;
        u_ = static_cast<std::uint64_t>(i);
    }
    Value(double d) noexcept;
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(const void*) = delete;  // a stray pointer would otherwise become a boolean
    Value(Array a);
    Value(Object o);

    Value(const Value& other);
    Value(Value&& other) noexcept : kind_(other.kind_), u_(other.u_) {
        other.kind_ = Kind::null;
        other.u_ = 0;
    }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            Value old(std::move(*this));
            kind_ = other.kind_;
            u_ = other.u_;
            other.kind_ = Kind::null;
            other.u_ = 0;
        }
        return *this;
    }
    ~Value() {
        if (kind_ >= Kind::string) release();
    }

    // Value::array({1, "a"}), Value::object({{"t", 5u}, {"del", ""}}).
    static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }
    static Value object(std::initializer_list<std::pair<const std::string, Value>> members);

    Kind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == Kind::null; }
    bool is_bool() const noexcept { return kind_ == Kind::boolean; }
    bool is_number() const noexcept {
        return kind_ == Kind::unsigned_integer || kind_ == Kind::signed_integer ||
               kind_ == Kind::floating;
    }
    bool is_u64() const noexcept { return kind_ == Kind::unsigned_integer; }  // integer >= 0
    bool is_i64() const noexcept;  // integer that fits std::int64_t
    bool is_f64() const noexcept { return kind_ == Kind::floating; }
    bool is_string() const noexcept { return kind_ == Kind::string; }
    bool is_array() const noexcept { return kind_ == Kind::array; }
    bool is_object() const noexcept { return kind_ == Kind::object; }

    std::optional<bool> as_bool() const noexcept;
    std::optional<std::uint64_t> as_u64() const noexcept;  // unsigned integers only
    std::optional<std::int64_t> as_i64() const noexcept;   // integers within std::int64_t
    std::optional<double> as_f64() const noexcept;         // any number
    const std::string* as_string() const noexcept { return is_string() ? s_ : nullptr; }
    const Array* as_array() const noexcept { return is_array() ? a_ : nullptr; }
    Array* as_array() noexcept { return is_array() ? a_ : nullptr; }
    const Object* as_object() const noexcept { return is_object() ? o_ : nullptr; }
    Object* as_object() noexcept { return is_object() ? o_ : nullptr; }

    // The member under `key` of an object; nullptr when absent or not an object.
    const Value* find(std::string_view key) const noexcept;
    Value* find(std::string_view key) noexcept;

    // The member under `key`, inserted as null when absent; a null value becomes an empty
    // object first. Throws std::logic_error on other kinds.
    Value& operator[](std::string_view key);
    // Appends to an array; a null value becomes an empty array first. Throws on other kinds.
    void push_back(Value item);

    friend bool operator==(const Value& a, const Value& b);

  private:
    friend class detail::TextReader;
    // Takes the object (made by Object::make).
    explicit Value(Object* object) noexcept : kind_(Kind::object), o_(object) {}

    // Frees the string, array or object held; nested arrays and objects without recursion.
    void release() noexcept;
    void release_container() noexcept;
    // Makes `to` (null) a deep copy of `from`, nested arrays and objects without recursion.
    static void copy_tree(const Value& from, Value& to);

    Kind kind_;
    union {
        bool b_;
        std::uint64_t u_;
        std::int64_t i_;
        double f_;
        const std::string* s_;
        Array* a_;
        Object* o_;
    };
};

// The members of an object: one array of (key, value) pairs in ascending byte order of the keys,
// each key once. Used like a std::map (begin, end, find, emplace, insert_or_assign, operator[],
// erase); a key must not be changed through an iterator, as that would break the order. An
// object held by a Value is one allocation with room for the members it was made with (read
// from text or copied); it moves its members to an array of their own only when it grows.
class Value::Object {
  public:
    using value_type = std::pair<std::string, Value>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    Object() noexcept = default;
    // As a std::map would: of a key given twice, the first value stays.
    Object(std::initializer_list<std::pair<const std::string, Value>> members);
    Object(const Object& other);
    Object(Object&& other);
    Object& operator=(const Object& other);
    Object& operator=(Object&& other);
    ~Object();

    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    void reserve(std::size_t n);

    iterator find(std::string_view key) noexcept;
    const_iterator find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != end(); }
    // The value under `key`; nullptr when absent.
    const Value* get(std::string_view key) const noexcept;
    Value* get(std::string_view key) noexcept;

    // Adds the member unless the key is present; answers where it is and whether it was added.
    template <class... Args>
    std::pair<iterator, bool> emplace(std::string key, Args&&... args) {
        const std::size_t at = lower_bound(key);
        if (at < size_ && data_[at].first == key) return {begin() + at, false};
        return {insert_at(at, std::move(key), Value(std::forward<Args>(args)...)), true};
    }
    // Adds the member, or replaces the value of the key present.
    std::pair<iterator, bool> insert_or_assign(std::string key, Value value);
    // The value under `key`, added as null when absent.
    Value& operator[](std::string_view key);
    // Removes the member under `key`; answers how many there were (0 or 1).
    std::size_t erase(std::string_view key);
    // Removes the member; answers the member after it.
    iterator erase(const_iterator at);

    // Takes members in any order; of a key given more than once, the last value stays.
    static Object from_members(std::vector<value_type> members);

    friend bool operator==(const Object& a, const Object& b);

  private:
    friend class Value;
    friend class detail::TextReader;
    friend bool operator==(const Value& a, const Value& b);

    // A new object in one allocation with room for `capacity` members; freed with destroy.
    static Object* make(std::size_t capacity);
    static void destroy(Object* object) noexcept;

    std::size_t lower_bound(std::string_view key) const noexcept;
    iterator insert_at(std::size_t at, std::string key, Value value);
    // Adds a member at the end; there must be room for it, and the order is the caller's.
    value_type& append(value_type&& member) noexcept {
        return *::new (static_cast<void*>(data_ + size_++)) value_type(std::move(member));
    }
    // Sorts members given in any order by key; of a key given more than once, the last stays.
    void normalize();
    // Moves the members to an array with room for `capacity`.
    void grow(std::size_t capacity);
    void clear() noexcept;

    value_type* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool inline_ = false;  // data_ lies in this object's own allocation, right after it
};

// A value together with the exact text it was read from, for a reader that needs the bytes as
// they stand (to check a signature over them, say). The text points into the text given to
// from_str and is valid as long as that is; it is empty when the value was read from a parsed
// Value or made in code. Written as the value alone.
template <class T>
struct WithText {
    T value{};
    std::string_view text;

    friend bool operator==(const WithText& a, const WithText& b) { return a.value == b.value; }
};

// A dynamic JSON value that is held as the record R whenever it has exactly R's form, and as a
// Value otherwise. A list whose values mostly share one form (an edit history, say) so reads and
// writes at the speed of a record list, and a value of any other form is kept as it was read.
// Written, it gives the very bytes that the Value of the same JSON gives, so R's table must
// describe an object as a Value writes it:
//   - keys declared in ascending byte order;
//   - every member required, or a std::optional left out when none (optional, skip_when_none);
//   - members of type bool, an integer type, std::string, or a std::optional of one of these.
// A value has R's form when it is an object of R's keys only, each once, every required one
// present, each member of its type: integers written without fraction or exponent and within
// their width, strings, booleans; an optional member is absent or of its type, never null.
// Anything else (another key, a key twice, 5.0 for an integer, an array) stays a Value. From
// text, such a value is read again from its start as a Value, so that it fails, if it does,
// with a Value's failure text and place.
namespace detail {
template <class T>
struct Io;
}

template <class R>
class Dynamic {
  public:
    Dynamic() = default;  // null
    Dynamic(R record) : held_(std::in_place_type<R>, std::move(record)) {}
    Dynamic(Value value);  // held as R when it has R's form

    // The record, or nullptr when the value has another form.
    const R* record() const noexcept { return std::get_if<R>(&held_); }
    R* record() noexcept { return std::get_if<R>(&held_); }
    // The value of another form, or nullptr when held as the record.
    const Value* value() const noexcept { return std::get_if<Value>(&held_); }

    // Equal values are held in the same way, as records or as Values.
    friend bool operator==(const Dynamic& a, const Dynamic& b) { return a.held_ == b.held_; }

  private:
    friend struct detail::Io<Dynamic>;
    std::variant<Value, R> held_;
};

// ---------------------------------------------------------------------------------------------
// Entry points

// Any JSON text as a Value; failures end " at line L column C".
std::expected<Value, std::string> parse(std::string_view text);
// A T from JSON text; only white space may follow the value. Failures end " at line L column C".
template <class T>
std::expected<T, std::string> from_str(std::string_view text);
// A T from a parsed value; the same failure texts without the place. Object members are visited
// in key order, and a key the text gave twice already holds its last value. Where the value no
// longer has the text's shape the texts differ: surplus elements of the array form fail with
// "invalid length N, expected fewer elements in array"; an enumeration given neither a string nor
// an object fails with "invalid type: ..., expected string or map", and one given an object
// without exactly one member with "invalid value: map, expected map with a single key".
template <class T>
std::expected<T, std::string> from_value(const Value& value);
// Compact text: no white space.
template <class T>
std::string to_string(const T& value);
// The compact text appended to `out`.
template <class T>
void append_compact(std::string& out, const T& value);
// Pretty text: every member and element on its own line, two blanks per level, ": ".
template <class T>
std::string to_string_pretty(const T& value);
template <class T>
Value to_value(const T& value);

// ---------------------------------------------------------------------------------------------
// Implementation

namespace detail {

enum class Step : std::uint8_t { item, end, error };

enum class Code : std::uint8_t {
    eof_value,
    eof_string,
    eof_list,
    eof_object,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_ident,
    expected_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode_code_point,
    control_character,
    key_must_be_a_string,
    lone_leading_surrogate,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex_escape,
    recursion_limit,
};

// A number as read: unsigned when non-negative integer, signed when negative integer, else double.
struct Number {
    enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

// Descriptions of what was found, as failure texts give them.
std::string describe_number(const Number& n);     // integer `5`, floating point `1.5`
std::string describe_string(std::string_view s);  // string "a\nb"
std::string describe_value(const Value& v);       // null, boolean `true`, sequence, map, ...
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view text, const std::string_view* names,
                            std::size_t count);
std::optional<Number> number_of(const Value& v);

// Writes a double in its shortest form that reads back, always as a floating-point text
// ("1.0", "0.001", "1e100", "1.5e-7"); non-finite values as null.
void append_float(std::string& out, double d);
// Writes a JSON string literal: only ", \ and U+0000..U+001F escaped.
void append_string(std::string& out, std::string_view s);

// Width check of an integer read as `n`; the failure text when it does not fit.
template <integer_type I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_signed_v<I>) {
        if constexpr (sizeof(I) == 1)
            return "i8";
        else if constexpr (sizeof(I) == 2)
            return "i16";
        else if constexpr (sizeof(I) == 4)
            return "i32";
        else
            return "i64";
    } else {
        if constexpr (sizeof(I) == 1)
            return "u8";
        else if constexpr (sizeof(I) == 2)
            return "u16";
        else if constexpr (sizeof(I) == 4)
            return "u32";
        else
            return "u64";
    }
}

template <integer_type I>
std::optional<std::string> to_integer(const Number& n, I& out) {
    constexpr auto name = integer_name<I>();
    switch (n.kind) {
        case Number::Kind::unsigned_integer:
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                return invalid_value(describe_number(n), name);
            }
            out = static_cast<I>(n.u);
            return std::nullopt;
        case Number::Kind::signed_integer:
            if constexpr (std::is_unsigned_v<I>) {
                return invalid_value(describe_number(n), name);
            } else {
                if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                    n.i > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
                    return invalid_value(describe_number(n), name);
                }
                out = static_cast<I>(n.i);
                return std::nullopt;
            }
        case Number::Kind::floating:
            break;
    }
    return invalid_type(describe_number(n), name);
}

inline double to_double(const Number& n) {
    switch (n.kind) {
        case Number::Kind::unsigned_integer:
            return static_cast<double>(n.u);
        case Number::Kind::signed_integer:
            return static_cast<double>(n.i);
        case Number::Kind::floating:
            break;
    }
    return n.f;
}

// A stack of elements kept in blocks of a fixed size, which stay for reuse: pushing never moves
// what is on the stack, and taking the top elements away leaves no spare room in their new
// container. The reader gathers the elements and members of open containers here.
template <class T>
class BlockStack {
  public:
    std::size_t size() const noexcept { return size_; }
    void push(T&& item) {
        if (size_ == blocks_.size() * block) blocks_.push_back(std::make_unique<T[]>(block));
        at(size_++) = std::move(item);
    }
    // Moves the elements from `base` up to the top onto the end of `out`.
    template <class Container>
    void take(std::size_t base, Container& out) {
        out.reserve(out.size() + (size_ - base));
        for (std::size_t i = base; i < size_; ++i) out.push_back(std::move(at(i)));
        size_ = base;
    }
    // Hands the elements from `base` up to the top, moved, to `take` in order.
    template <class Take>
    void take_each(std::size_t base, Take&& take) {
        for (std::size_t i = base; i < size_; ++i) take(std::move(at(i)));
        size_ = base;
    }
    // Drops the elements from `base` up to the top.
    void drop(std::size_t base) {
        for (std::size_t i = base; i < size_; ++i) at(i) = T();
        size_ = base;
    }

  private:
    static constexpr std::size_t block = 1024;
    T& at(std::size_t i) { return blocks_[i / block][i % block]; }
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// The single pass over JSON text. Functions answer false on failure and leave the failure text
// in the reader. Failures of the grammar carry their place at once; failures of meaning
// (wrong type, missing field, ...) are placed where the reader stands once the value is left.
class TextReader {
  public:
    explicit TextReader(std::string_view text)
        : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

    // Skips white space; the next byte, or -1 at the end.
    int skip_ws() noexcept {
        while (cur_ != end_) {
            const auto c = static_cast<unsigned char>(*cur_);
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
            ++cur_;
        }
        return -1;
    }
    int peek() const noexcept { return cur_ != end_ ? static_cast<unsigned char>(*cur_) : -1; }
    void eat() noexcept { ++cur_; }
    // Where the reader stands in the text.
    const char* position() const noexcept { return cur_; }

    // A place to read again from, after an attempt that failed or did not fit: rewinding
    // forgets the failure.
    struct Mark {
        const char* at;
        int depth;
    };
    Mark mark() const noexcept { return {cur_, remaining_depth_}; }
    void rewind(Mark m) {
        cur_ = m.at;
        remaining_depth_ = m.depth;
        pending_ = false;
        error_.clear();
    }
    // The end of the text, and a move forward to a place the caller found in it.
    const char* text_end() const noexcept { return end_; }
    void skip_to(const char* at) noexcept { cur_ = at; }

    // Failure placed at the last byte consumed / at the next byte.
    bool fail(Code code);
    bool fail_peek(Code code);
    // Failure of meaning whose place is given by fix_position().
    bool custom(std::string text);
    void fix_position();
    bool pending() const noexcept { return pending_; }
    std::string take_error() { return std::move(error_); }

    // Nesting depth: false (and the failure) when the limit is reached at the next byte.
    bool enter() {
        if (--remaining_depth_ == 0) return fail_peek(Code::recursion_limit);
        return true;
    }
    void leave() noexcept { ++remaining_depth_; }

    bool parse_ident(std::string_view rest);
    // A string whose opening quote is consumed; `out` stays valid until the next string.
    bool parse_string(std::string_view& out);
    // An integer or number after its sign (consumed for a negative number).
    bool parse_number(bool positive, Number& out);
    // Reads and drops any well-formed value.
    bool ignore_value();
    bool parse_object_colon();
    // The failure for a value of the wrong type at the next byte.
    bool peek_invalid_type(std::string_view expected);
    bool end_seq();
    bool end_map();
    // After a failure of meaning inside an array or object: consume what closing the container
    // would, then place the failure.
    void end_seq_after_failure();
    void end_map_after_failure();
    // Only white space may follow the top-level value.
    bool end();

    // The element and key steps of arrays and objects.
    Step seq_has_next(bool& first);
    Step map_next_key(bool& first, std::string_view& key);

    // Leaves of the grammar with their wrong-type failures.
    bool read_bool(bool& out);
    bool read_number(Number& out, std::string_view expected);
    bool read_string(std::string_view& out, std::string_view expected);
    bool read_value(Value& out);

  private:
    std::string position_text(std::size_t index) const;
    bool ignore_string();
    bool ignore_number();
    bool parse_escape(std::string& scratch);
    bool decode_hex_escape(std::uint16_t& out);
    bool parse_long_integer(bool positive, std::uint64_t significand, double& out);
    bool parse_decimal(bool positive, std::uint64_t significand, int exponent, double& out);
    bool parse_exponent(bool positive, std::uint64_t significand, int starting, double& out);
    bool f64_from_parts(bool positive, std::uint64_t significand, int exponent, double& out);
    bool read_array(Value& out);
    bool read_object(Value& out);

    const char* begin_;
    const char* cur_;
    const char* end_;
    const char* number_start_ = nullptr;  // first digit of the number being read
    int remaining_depth_ = 128;
    bool pending_ = false;
    std::string scratch_;
    std::string error_;
    // The elements and members read so far of the arrays and objects open in read_value, each
    // open container's above those of the one around it.
    BlockStack<Value> items_;
    BlockStack<Value::Object::value_type> members_;
};

// Reading from a parsed Value: failures without a place.
struct ValueReader {
    std::string error;
    bool fail(std::string text) {
        error = std::move(text);
        return false;
    }
};

// Output of the writers.
class Writer {
  public:
    explicit Writer(bool pretty) : pretty_(pretty) {}
    bool pretty() const noexcept { return pretty_; }
    std::string out;
    // The open arrays and objects of the value being written, and the next member of each.
    std::vector<std::pair<const Value*, std::size_t>> frames;

    void null() { out += "null"; }
    void boolean(bool b) { out += b ? std::string_view("true") : std::string_view("false"); }
    template <integer_type I>
    void integer(I v) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, static_cast<std::size_t>(r.ptr - buf));
    }
    void floating(double d) { append_float(out, d); }
    void string(std::string_view s) { append_string(out, s); }

    void begin_array() {
        out += '[';
        ++depth_;
    }
    void array_item(bool first) {
        if (!first) out += ',';
        if (pretty_) newline();
    }
    void end_array(bool any) {
        --depth_;
        if (pretty_ && any) newline();
        out += ']';
    }
    void begin_object() {
        out += '{';
        ++depth_;
    }
    void object_key(std::string_view key, bool first) {
        if (!first) out += ',';
        if (pretty_) newline();
        append_string(out, key);
        if (pretty_) {
            out += ": ";
        } else {
            out += ':';
        }
    }
    void end_object(bool any) {
        --depth_;
        if (pretty_ && any) newline();
        out += '}';
    }

  private:
    void newline() {
        out += '\n';
        out.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    bool pretty_;
    int depth_ = 0;
};

void write_value(Writer& w, const Value& v);

// Io<T>: read from text, read from a Value, write, convert to a Value, test for emptiness.
template <class T>
struct Io;

// Reads into an object that is freshly constructed (records skip resetting it).
template <class T>
bool read_fresh(TextReader& r, T& out) {
    if constexpr (requires { Io<T>::read_fresh(r, out); }) {
        return Io<T>::read_fresh(r, out);
    } else {
        return Io<T>::read(r, out);
    }
}
template <class T>
bool read_fresh(ValueReader& r, const Value& v, T& out) {
    if constexpr (requires { Io<T>::read_fresh(r, v, out); }) {
        return Io<T>::read_fresh(r, v, out);
    } else {
        return Io<T>::read(r, v, out);
    }
}
template <class T>
bool is_empty(const T& v) {
    if constexpr (requires { Io<T>::empty(v); }) {
        return Io<T>::empty(v);
    } else {
        return false;
    }
}

// Element and member access over text and over a parsed Value, so that containers and records
// share one reading logic for both sources.
class TextSeq {
  public:
    explicit TextSeq(TextReader& r) : r_(r) {}
    Step has_next() { return r_.seq_has_next(first_); }
    template <class V>
    bool read_fresh(V& v) {
        return detail::read_fresh(r_, v);
    }
    bool fail(std::string text) { return r_.custom(std::move(text)); }

  private:
    TextReader& r_;
    bool first_ = true;
};

class TextMap {
  public:
    explicit TextMap(TextReader& r) : r_(r) {}
    Step next_key(std::string_view& key) { return r_.map_next_key(first_, key); }
    template <class V>
    bool read_value(V& v) {
        return r_.parse_object_colon() && Io<V>::read(r_, v);
    }
    template <class V>
    bool read_value_fresh(V& v) {
        return r_.parse_object_colon() && detail::read_fresh(r_, v);
    }
    bool skip_value() { return r_.parse_object_colon() && r_.ignore_value(); }
    bool fail(std::string text) { return r_.custom(std::move(text)); }

  private:
    TextReader& r_;
    bool first_ = true;
};

class ValueSeq {
  public:
    ValueSeq(ValueReader& r, const Value::Array& a) : r_(r), a_(a) {}
    Step has_next() const { return i_ < a_.size() ? Step::item : Step::end; }
    template <class V>
    bool read_fresh(V& v) {
        return detail::read_fresh(r_, a_[i_++], v);
    }
    bool fail(std::string text) { return r_.fail(std::move(text)); }
    std::size_t remaining() const { return a_.size() - i_; }

  private:
    ValueReader& r_;
    const Value::Array& a_;
    std::size_t i_ = 0;
};

class ValueMap {
  public:
    ValueMap(ValueReader& r, const Value::Object& o) : r_(r), it_(o.begin()), end_(o.end()) {}
    Step next_key(std::string_view& key) {
        if (started_) ++it_;
        started_ = true;
        if (it_ == end_) return Step::end;
        key = it_->first;
        return Step::item;
    }
    template <class V>
    bool read_value(V& v) {
        return Io<V>::read(r_, it_->second, v);
    }
    template <class V>
    bool read_value_fresh(V& v) {
        return detail::read_fresh(r_, it_->second, v);
    }
    bool skip_value() { return true; }
    bool fail(std::string text) { return r_.fail(std::move(text)); }

  private:
    ValueReader& r_;
    Value::Object::const_iterator it_;
    Value::Object::const_iterator end_;
    bool started_ = false;
};

// ---- scalars

template <>
struct Io<bool> {
    static bool read(TextReader& r, bool& out) { return r.read_bool(out); }
    static bool read(ValueReader& r, const Value& v, bool& out) {
        if (auto b = v.as_bool()) {
            out = *b;
            return true;
        }
        return r.fail(invalid_type(describe_value(v), "a boolean"));
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
    static Value to_value(bool v) { return Value(v); }
    static bool empty(bool v) { return !v; }
};

template <integer_type I>
struct Io<I> {
    static bool read(TextReader& r, I& out) {
        Number n;
        if (!r.read_number(n, integer_name<I>())) return false;
        if (auto failure = to_integer(n, out)) {
            r.custom(std::move(*failure));
            r.fix_position();
            return false;
        }
        return true;
    }
    static bool read(ValueReader& r, const Value& v, I& out) {
        auto n = number_of(v);
        if (!n) return r.fail(invalid_type(describe_value(v), integer_name<I>()));
        if (auto failure = to_integer(*n, out)) return r.fail(std::move(*failure));
        return true;
    }
    static void write(Writer& w, I v) { w.integer(v); }
    static Value to_value(I v) { return Value(v); }
};

template <>
struct Io<double> {
    static bool read(TextReader& r, double& out) {
        Number n;
        if (!r.read_number(n, "f64")) return false;
        out = to_double(n);
        return true;
    }
    static bool read(ValueReader& r, const Value& v, double& out) {
        auto n = number_of(v);
        if (!n) return r.fail(invalid_type(describe_value(v), "f64"));
        out = to_double(*n);
        return true;
    }
    static void write(Writer& w, double v) { w.floating(v); }
    static Value to_value(double v) { return Value(v); }
};

template <>
struct Io<std::string> {
    static bool read(TextReader& r, std::string& out) {
        std::string_view s;
        if (!r.read_string(s, "a string")) return false;
        out.assign(s);
        return true;
    }
    static bool read(ValueReader& r, const Value& v, std::string& out) {
        if (const auto* s = v.as_string()) {
            out = *s;
            return true;
        }
        return r.fail(invalid_type(describe_value(v), "a string"));
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Value to_value(const std::string& v) { return Value(v); }
    static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Io<Value> {
    static bool read(TextReader& r, Value& out) { return r.read_value(out); }
    static bool read(ValueReader&, const Value& v, Value& out) {
        out = v;
        return true;
    }
    static void write(Writer& w, const Value& v) { write_value(w, v); }
    static Value to_value(const Value& v) { return v; }
};

template <codec_type T>
struct Io<T> {
    static constexpr std::string_view expected() {
        if constexpr (requires { Codec<T>::expected; }) {
            return Codec<T>::expected;
        } else {
            return "a string";
        }
    }
    static bool read(TextReader& r, T& out) {
        std::string_view s;
        if (!r.read_string(s, expected())) return false;
        auto v = Codec<T>::from_string(s);
        if (!v) {
            r.custom(std::move(v.error()));
            r.fix_position();
            return false;
        }
        out = std::move(*v);
        return true;
    }
    static bool read(ValueReader& r, const Value& v, T& out) {
        const auto* s = v.as_string();
        if (!s) return r.fail(invalid_type(describe_value(v), expected()));
        auto parsed = Codec<T>::from_string(*s);
        if (!parsed) return r.fail(std::move(parsed.error()));
        out = std::move(*parsed);
        return true;
    }
    static void write(Writer& w, const T& v) { w.string(Codec<T>::to_string(v)); }
    static Value to_value(const T& v) { return Value(std::string(Codec<T>::to_string(v))); }
};

template <enum_type E>
struct Io<E> {
    static constexpr auto names = [] {
        std::array<std::string_view, std::tuple_size_v<decltype(Enum<E>::variants)>> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = Enum<E>::variants[i].second;
        return out;
    }();
    static const std::string& expected() {
        static const std::string text = "enum " + std::string(Enum<E>::name);
        return text;
    }
    static std::optional<E> lookup(std::string_view text) {
        for (const auto& [value, name] : Enum<E>::variants) {
            if (name == text) return value;
        }
        return std::nullopt;
    }
    static std::string_view name_of(E value) {
        for (const auto& [v, name] : Enum<E>::variants) {
            if (v == value) return name;
        }
        throw std::logic_error("enumeration value without a name");
    }
    static bool variant(TextReader& r, E& out) {
        std::string_view s;
        if (!r.parse_string(s)) return false;
        auto v = lookup(s);
        if (!v) {
            r.custom(unknown_variant(s, names.data(), names.size()));
            r.fix_position();
            return false;
        }
        out = *v;
        return true;
    }
    static bool read(TextReader& r, E& out) {
        const int c = r.skip_ws();
        if (c == '"') {
            r.eat();
            return variant(r, out);
        }
        if (c == '{') {
            if (!r.enter()) return false;
            r.eat();
            const int k = r.skip_ws();
            if (k < 0) return r.fail_peek(Code::eof_value);
            if (k != '"') return r.peek_invalid_type("variant identifier");
            r.eat();
            if (!variant(r, out) || !r.parse_object_colon()) return false;
            const int u = r.skip_ws();
            if (u < 0) return r.fail_peek(Code::eof_value);
            if (u != 'n') return r.peek_invalid_type("unit");
            r.eat();
            if (!r.parse_ident("ull")) return false;
            r.leave();
            const int e = r.skip_ws();
            if (e == '}') {
                r.eat();
                return true;
            }
            return r.fail(e < 0 ? Code::eof_object : Code::expected_value);
        }
        return r.fail_peek(c < 0 ? Code::eof_value : Code::expected_value);
    }
    static bool read(ValueReader& r, const Value& v, E& out) {
        const Value* unit = nullptr;
        std::string_view text;
        if (const auto* s = v.as_string()) {
            text = *s;
        } else if (const auto* o = v.as_object()) {
            if (o->size() != 1) {
                return r.fail(invalid_value("map", "map with a single key"));
            }
            text = o->begin()->first;
            unit = &o->begin()->second;
        } else {
            return r.fail(invalid_type(describe_value(v), "string or map"));
        }
        auto found = lookup(text);
        if (!found) return r.fail(unknown_variant(text, names.data(), names.size()));
        if (unit && !unit->is_null()) return r.fail(invalid_type(describe_value(*unit), "unit"));
        out = *found;
        return true;
    }
    static void write(Writer& w, E v) { w.string(name_of(v)); }
    static Value to_value(E v) { return Value(name_of(v)); }
};

// ---- containers

template <class X>
struct Io<std::optional<X>> {
    static bool read(TextReader& r, std::optional<X>& out) {
        if (r.skip_ws() == 'n') {
            r.eat();
            if (!r.parse_ident("ull")) return false;
            out.reset();
            return true;
        }
        out.emplace();
        return detail::read_fresh(r, *out);
    }
    static bool read(ValueReader& r, const Value& v, std::optional<X>& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return detail::read_fresh(r, v, *out);
    }
    static void write(Writer& w, const std::optional<X>& v) {
        if (v) {
            Io<X>::write(w, *v);
        } else {
            w.null();
        }
    }
    static Value to_value(const std::optional<X>& v) { return v ? Io<X>::to_value(*v) : Value(); }
    static bool empty(const std::optional<X>& v) { return !v || is_empty(*v); }
};

template <class X>
struct Io<WithText<X>> {
    static bool read(TextReader& r, WithText<X>& out) {
        r.skip_ws();
        const char* begin = r.position();
        if (!Io<X>::read(r, out.value)) return false;
        out.text = std::string_view(begin, static_cast<std::size_t>(r.position() - begin));
        return true;
    }
    static bool read_fresh(TextReader& r, WithText<X>& out) {
        r.skip_ws();
        const char* begin = r.position();
        if (!detail::read_fresh(r, out.value)) return false;
        out.text = std::string_view(begin, static_cast<std::size_t>(r.position() - begin));
        return true;
    }
    static bool read(ValueReader& r, const Value& v, WithText<X>& out) {
        out.text = {};
        return Io<X>::read(r, v, out.value);
    }
    static void write(Writer& w, const WithText<X>& v) { Io<X>::write(w, v.value); }
    static Value to_value(const WithText<X>& v) { return Io<X>::to_value(v.value); }
    static bool empty(const WithText<X>& v) { return is_empty(v.value); }
};

template <class Seq, class X>
bool visit_vector(Seq& seq, std::vector<X>& out) {
    for (;;) {
        const Step s = seq.has_next();
        if (s != Step::item) return s == Step::end;
        out.emplace_back();
        if (!seq.read_fresh(out.back())) return false;
    }
}

template <class X>
struct Io<std::vector<X>> {
    static bool read(TextReader& r, std::vector<X>& out) {
        const int c = r.skip_ws();
        if (c < 0) return r.fail_peek(Code::eof_value);
        if (c != '[') return r.peek_invalid_type("a sequence");
        if (!r.enter()) return false;
        r.eat();
        out.clear();
        TextSeq seq(r);
        if (!visit_vector(seq, out)) return false;
        r.leave();
        return r.end_seq();
    }
    static bool read(ValueReader& r, const Value& v, std::vector<X>& out) {
        const auto* a = v.as_array();
        if (!a) return r.fail(invalid_type(describe_value(v), "a sequence"));
        out.clear();
        out.reserve(a->size());
        ValueSeq seq(r, *a);
        return visit_vector(seq, out);
    }
    static void write(Writer& w, const std::vector<X>& v) {
        w.begin_array();
        bool first = true;
        for (const auto& item : v) {
            w.array_item(first);
            first = false;
            Io<X>::write(w, item);
        }
        w.end_array(!first);
    }
    static Value to_value(const std::vector<X>& v) {
        Value::Array a;
        a.reserve(v.size());
        for (const auto& item : v) a.push_back(Io<X>::to_value(item));
        return Value(std::move(a));
    }
    static bool empty(const std::vector<X>& v) { return v.empty(); }
};

template <class Map, class M>
bool visit_map(Map& map, M& out) {
    std::string_view key;
    for (;;) {
        const Step s = map.next_key(key);
        if (s != Step::item) return s == Step::end;
        std::string k(key);
        typename M::mapped_type value{};
        if (!map.read_value_fresh(value)) return false;
        out.insert_or_assign(std::move(k), std::move(value));
    }
}

template <class M>
struct MapIo {
    using X = typename M::mapped_type;
    static bool read(TextReader& r, M& out) {
        const int c = r.skip_ws();
        if (c < 0) return r.fail_peek(Code::eof_value);
        if (c != '{') return r.peek_invalid_type("a map");
        if (!r.enter()) return false;
        r.eat();
        out.clear();
        TextMap map(r);
        if (!visit_map(map, out)) return false;
        r.leave();
        return r.end_map();
    }
    static bool read(ValueReader& r, const Value& v, M& out) {
        const auto* o = v.as_object();
        if (!o) return r.fail(invalid_type(describe_value(v), "a map"));
        out.clear();
        ValueMap map(r, *o);
        return visit_map(map, out);
    }
    static void write(Writer& w, const M& v) {
        w.begin_object();
        bool first = true;
        for (const auto& [key, item] : v) {
            w.object_key(key, first);
            first = false;
            Io<X>::write(w, item);
        }
        w.end_object(!first);
    }
    static Value to_value(const M& v) {
        std::vector<Value::Object::value_type> members;
        members.reserve(v.size());
        for (const auto& [key, item] : v) members.emplace_back(key, Io<X>::to_value(item));
        return Value(Value::Object::from_members(std::move(members)));
    }
    static bool empty(const M& v) { return v.empty(); }
};

template <class X, class C, class A>
struct Io<std::map<std::string, X, C, A>> : MapIo<std::map<std::string, X, C, A>> {};
template <class X, class H, class E, class A>
struct Io<std::unordered_map<std::string, X, H, E, A>>
    : MapIo<std::unordered_map<std::string, X, H, E, A>> {};

// ---- records

template <record_type T>
inline constexpr std::size_t member_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::members)>>;

template <record_type T>
inline constexpr auto member_keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(Record<T>::members).key...};
}
(std::make_index_sequence<member_count<T>>{});

template <record_type T>
const std::string& struct_expected() {
    static const std::string text = "struct " + std::string(Record<T>::name);
    return text;
}

template <record_type T>
const std::string& struct_length_expected() {
    static const std::string text = "struct " + std::string(Record<T>::name) + " with " +
                                    std::to_string(member_count<T>) + " elements";
    return text;
}

template <record_type T, std::size_t I>
using member_type =
    std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(Record<T>::members).field))>;

template <record_type T, class Map, std::size_t I>
bool read_member_value(Map& map, T& out) {
    constexpr auto m = std::get<I>(Record<T>::members);
    return map.read_value(out.*(m.field));
}

template <record_type T, class Map>
inline constexpr auto member_value_readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool (*)(Map&, T&), sizeof...(I)>{&read_member_value<T, Map, I>...};
}
(std::make_index_sequence<member_count<T>>{});

// Index of the member named `key`, looked for first where the previous key left off.
template <record_type T>
std::size_t find_member(std::string_view key, std::size_t hint) {
    constexpr auto& keys = member_keys<T>;
    constexpr std::size_t n = keys.size();
    for (std::size_t j = 0; j < n; ++j) {
        std::size_t i = hint + j;
        if (i >= n) i -= n;
        if (keys[i] == key) return i;
    }
    return n;
}

template <record_type T, class Map>
bool visit_record_map(Map& map, T& out) {
    constexpr std::size_t n = member_count<T>;
    std::bitset<n> seen;
    std::size_t hint = 0;
    std::string_view key;
    for (;;) {
        const Step s = map.next_key(key);
        if (s == Step::error) return false;
        if (s == Step::end) break;
        const std::size_t i = find_member<T>(key, hint);
        if (i == n) {
            if (!map.skip_value()) return false;
            continue;
        }
        if (seen[i]) return map.fail("duplicate field `" + std::string(key) + "`");
        seen[i] = true;
        hint = i + 1;
        if (!member_value_readers<T, Map>[i](map, out)) return false;
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
            constexpr auto m = std::get<I>(Record<T>::members);
            if (seen[I]) return true;
            if constexpr (m.presence == Presence::required) {
                return map.fail("missing field `" + std::string(m.key) + "`");
            } else if constexpr (m.presence == Presence::optional) {
                (out.*(m.field)).reset();
            }
            return true;
        }() && ...);
    }
    (std::make_index_sequence<n>{});
}

template <record_type T, class Seq>
bool visit_record_seq(Seq& seq, T& out) {
    bool ended = false;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
            constexpr auto m = std::get<I>(Record<T>::members);
            if (!ended) {
                const Step s = seq.has_next();
                if (s == Step::error) return false;
                if (s == Step::item) return seq.read_fresh(out.*(m.field));
                ended = true;
            }
            if constexpr (m.presence == Presence::defaulted) {
                return true;
            } else {
                return seq.fail(invalid_length(I, struct_length_expected<T>()));
            }
        }() && ...);
    }
    (std::make_index_sequence<member_count<T>>{});
}

template <record_type T>
struct Io<T> {
    static_assert(member_count<T> > 0, "a record needs members");

    static bool read(TextReader& r, T& out) {
        out = T{};
        return read_fresh(r, out);
    }
    static bool read_fresh(TextReader& r, T& out) {
        const int c = r.skip_ws();
        if (c == '{') {
            if (!r.enter()) return false;
            r.eat();
            TextMap map(r);
            if (!visit_record_map(map, out)) {
                r.end_map_after_failure();
                return false;
            }
            r.leave();
            return r.end_map();
        }
        if (c == '[') {
            if (!r.enter()) return false;
            r.eat();
            TextSeq seq(r);
            if (!visit_record_seq(seq, out)) {
                r.end_seq_after_failure();
                return false;
            }
            r.leave();
            return r.end_seq();
        }
        if (c < 0) return r.fail_peek(Code::eof_value);
        return r.peek_invalid_type(struct_expected<T>());
    }
    static bool read(ValueReader& r, const Value& v, T& out) {
        out = T{};
        return read_fresh(r, v, out);
    }
    static bool read_fresh(ValueReader& r, const Value& v, T& out) {
        if (const auto* o = v.as_object()) {
            ValueMap map(r, *o);
            return visit_record_map(map, out);
        }
        if (const auto* a = v.as_array()) {
            ValueSeq seq(r, *a);
            if (!visit_record_seq(seq, out)) return false;
            if (seq.remaining() != 0) {
                return r.fail(invalid_length(a->size(), "fewer elements in array"));
            }
            return true;
        }
        return r.fail(invalid_type(describe_value(v), struct_expected<T>()));
    }

    template <std::size_t I>
    static bool skipped(const T& v) {
        constexpr auto m = std::get<I>(Record<T>::members);
        if constexpr (m.emit == Emit::skip_when_none) {
            return !(v.*(m.field)).has_value();
        } else if constexpr (m.emit == Emit::skip_when_empty) {
            return is_empty(v.*(m.field));
        } else {
            return false;
        }
    }
    static void write(Writer& w, const T& v) {
        w.begin_object();
        bool first = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    constexpr auto m = std::get<I>(Record<T>::members);
                    if (skipped<I>(v)) return;
                    w.object_key(m.key, first);
                    first = false;
                    Io<member_type<T, I>>::write(w, v.*(m.field));
                }(),
                ...);
        }
        (std::make_index_sequence<member_count<T>>{});
        w.end_object(!first);
    }
    static Value to_value(const T& v) {
        Value::Object o;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    constexpr auto m = std::get<I>(Record<T>::members);
                    if (skipped<I>(v)) return;
                    o.insert_or_assign(std::string(m.key),
                                       Io<member_type<T, I>>::to_value(v.*(m.field)));
                }(),
                ...);
        }
        (std::make_index_sequence<member_count<T>>{});
        return Value(std::move(o));
    }
};

// ---- dynamic values of a record's form
//
// The text of a value of the record's form is read and written straight, byte by byte, on the
// assumption that it is as this writer writes it (keys in declaration order, no white space, no
// escapes); whatever departs from that takes the general way, and whatever is not of the form
// gives up, to be read again as a Value.

template <class X>
inline constexpr bool is_optional_v = false;
template <class X>
inline constexpr bool is_optional_v<std::optional<X>> = true;

template <class X>
inline constexpr bool exact_leaf =
    std::same_as<X, bool> || integer_type<X> || std::same_as<X, std::string>;

template <class X>
struct exact_member_type : std::bool_constant<exact_leaf<X>> {};
template <class X>
struct exact_member_type<std::optional<X>> : std::bool_constant<exact_leaf<X>> {};

// Bytes written as they are inside a JSON string: printable ASCII but the quote and backslash.
constexpr bool plain_ascii(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Whether R's table describes an object the way a Value writes it (see Dynamic).
template <record_type R>
consteval bool writes_as_value() {
    constexpr auto& keys = member_keys<R>;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0 && !(keys[i - 1] < keys[i])) return false;
        for (const char c : keys[i]) {
            if (!plain_ascii(static_cast<unsigned char>(c))) return false;
        }
    }
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return ([] {
            constexpr auto m = std::get<I>(Record<R>::members);
            using M = member_type<R, I>;
            if constexpr (!exact_member_type<M>::value) {
                return false;
            } else if constexpr (m.presence == Presence::required) {
                return m.emit == Emit::always && !is_optional_v<M>;
            } else {
                return m.presence == Presence::optional && m.emit == Emit::skip_when_none;
            }
        }() && ...);
    }
    (std::make_index_sequence<member_count<R>>{});
}

// Each key of R between quotes.
template <record_type R>
inline constexpr auto quoted_keys = []<std::size_t... I>(std::index_sequence<I...>) {
    constexpr std::size_t longest = std::max({member_keys<R>[I].size()...}) + 2;
    std::array<std::array<char, longest>, sizeof...(I)> out{};
    std::array<std::size_t, sizeof...(I)> sizes{};
    for (std::size_t i = 0; i < sizeof...(I); ++i) {
        const std::string_view key = member_keys<R>[i];
        out[i][0] = '"';
        for (std::size_t j = 0; j < key.size(); ++j) out[i][j + 1] = key[j];
        out[i][key.size() + 1] = '"';
        sizes[i] = key.size() + 2;
    }
    return std::pair{out, sizes};
}
(std::make_index_sequence<member_count<R>>{});

template <record_type R>
constexpr std::string_view quoted_key(std::size_t i) {
    return std::string_view(quoted_keys<R>.first[i].data(), quoted_keys<R>.second[i]);
}

inline const char* skip_ws(const char* p, const char* end) {
    while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
}

inline bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// The digits of a non-negative integer at p, without fraction or exponent: where they end, or
// nullptr when there are none, when they do not fit 64 bits, or when a fraction or exponent
// follows.
inline const char* take_digits(const char* p, const char* end, std::uint64_t& out) {
    const char* const begin = p;
    if (p == end || !is_digit_byte(*p)) return nullptr;
    std::uint64_t v = static_cast<std::uint64_t>(*p++ - '0');
    if (v != 0) {
        // Nineteen digits always fit; a twentieth may not.
        const char* const safe = end - p > 18 ? p + 18 : end;
        while (p != safe && is_digit_byte(*p)) v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
        if (p != end && is_digit_byte(*p)) {
            const auto digit = static_cast<std::uint64_t>(*p - '0');
            if (p - begin != 19 || v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                return nullptr;
            }
            v = v * 10 + digit;
            ++p;
        }
    }
    if (p != end && (is_digit_byte(*p) || *p == '.' || *p == 'e' || *p == 'E')) return nullptr;
    out = v;
    return p;
}

// One member of R's form from text at p: where its value ends, or nullptr when the value does
// not fit or the text is no JSON there.
template <class X>
const char* read_exact(TextReader& r, const char* p, const char* end, X& out) {
    if constexpr (is_optional_v<X>) {
        if (p != end && *p == 'n') return nullptr;
        out.emplace();
        return read_exact(r, p, end, *out);
    } else if constexpr (std::same_as<X, std::string>) {
        if (p == end || *p != '"') return nullptr;
        const char* const begin = ++p;
        while (p != end && plain_ascii(static_cast<unsigned char>(*p))) ++p;
        if (p != end && *p == '"') {
            out.assign(begin, static_cast<std::size_t>(p - begin));
            return p + 1;
        }
        // Escapes, other characters than ASCII, or no end: the general string reader.
        r.skip_to(begin);
        std::string_view s;
        if (!r.parse_string(s)) return nullptr;
        out.assign(s);
        return r.position();
    } else if constexpr (std::same_as<X, bool>) {
        const auto remaining = static_cast<std::size_t>(end - p);
        if (remaining >= 4 && std::memcmp(p, "true", 4) == 0) {
            out = true;
            return p + 4;
        }
        if (remaining >= 5 && std::memcmp(p, "false", 5) == 0) {
            out = false;
            return p + 5;
        }
        return nullptr;
    } else {
        const bool negative = p != end && *p == '-';
        std::uint64_t magnitude = 0;
        p = take_digits(negative ? p + 1 : p, end, magnitude);
        if (p == nullptr) return nullptr;
        if (!negative) {
            if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<X>::max())) {
                return nullptr;
            }
            out = static_cast<X>(magnitude);
            return p;
        }
        if constexpr (std::is_signed_v<X>) {
            // -0 reads as a floating-point value.
            constexpr auto limit =
                static_cast<std::uint64_t>(-(std::numeric_limits<X>::min() + 1)) + 1;
            if (magnitude == 0 || magnitude > limit) return nullptr;
            out = static_cast<X>(-static_cast<std::int64_t>(magnitude - 1) - 1);
            return p;
        }
        return nullptr;
    }
}

// One member of R's form from a parsed value; false when it does not fit.
template <class X>
bool read_exact(const Value& v, X& out) {
    if constexpr (is_optional_v<X>) {
        if (v.is_null()) return false;
        out.emplace();
        return read_exact(v, *out);
    } else if constexpr (std::same_as<X, std::string>) {
        const std::string* s = v.as_string();
        if (s == nullptr) return false;
        out = *s;
        return true;
    } else if constexpr (std::same_as<X, bool>) {
        const auto b = v.as_bool();
        if (b) out = *b;
        return b.has_value();
    } else {
        if (const auto u = v.as_u64()) {
            if (*u > static_cast<std::uint64_t>(std::numeric_limits<X>::max())) return false;
            out = static_cast<X>(*u);
            return true;
        }
        if constexpr (std::is_signed_v<X>) {
            if (v.kind() == Value::Kind::signed_integer) {
                const std::int64_t i = *v.as_i64();
                if (i < static_cast<std::int64_t>(std::numeric_limits<X>::min())) return false;
                out = static_cast<X>(i);
                return true;
            }
        }
        return false;
    }
}

// Calls `f` with member I of R as a compile-time constant, for the I given at run time; answers
// what `f` answers, or a value-initialised result for an I out of range.
template <record_type R, class F>
auto with_member(std::size_t i, F&& f) {
    using Result = decltype(f(std::integral_constant<std::size_t, 0>{}));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        Result result{};
        ((i == I ? (result = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
        return result;
    }
    (std::make_index_sequence<member_count<R>>{});
}

// Whether every required member was seen.
template <record_type R>
bool required_seen(const std::bitset<member_count<R>>& seen) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ((std::get<I>(Record<R>::members).presence != Presence::required || seen[I]) && ...);
    }
    (std::make_index_sequence<member_count<R>>{});
}

// An object of R's form from text; false when the value there is not one, or is no JSON.
template <record_type R>
bool read_exact_record(TextReader& r, R& out) {
    constexpr std::size_t n = member_count<R>;
    if (r.skip_ws() != '{') return false;
    if (!r.enter()) return false;
    const char* p = r.position() + 1;
    const char* const end = r.text_end();
    std::bitset<n> seen;
    std::size_t next = 0;
    for (bool first = true;; first = false) {
        p = skip_ws(p, end);
        if (p == end) return false;
        if (*p == '}') {
            ++p;
            break;
        }
        if (!first) {
            if (*p != ',') return false;
            p = skip_ws(p + 1, end);
            if (p == end) return false;
        }
        if (*p != '"') return false;
        // Written by this program, the keys come in declaration order.
        std::size_t i = n;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ([&] {
                constexpr std::string_view key = quoted_key<R>(I);
                if (I < next || static_cast<std::size_t>(end - p) < key.size() ||
                    std::memcmp(p, key.data(), key.size()) != 0) {
                    return false;
                }
                i = I;
                p += key.size();
                return true;
            }() ||
             ...);
        }
        (std::make_index_sequence<n>{});
        if (i == n) {
            r.skip_to(p + 1);
            std::string_view key;
            if (!r.parse_string(key)) return false;
            i = find_member<R>(key, next);
            if (i == n) return false;
            p = r.position();
        }
        if (seen[i]) return false;
        seen[i] = true;
        next = i + 1;
        p = skip_ws(p, end);
        if (p == end || *p != ':') return false;
        p = skip_ws(p + 1, end);
        p = with_member<R>(i, [&](auto index) {
            constexpr auto m = std::get<decltype(index)::value>(Record<R>::members);
            return read_exact(r, p, end, out.*(m.field));
        });
        if (p == nullptr) return false;
    }
    if (!required_seen<R>(seen)) return false;
    r.skip_to(p);
    r.leave();
    return true;
}

template <record_type R>
bool read_exact_record(const Value& v, R& out) {
    constexpr std::size_t n = member_count<R>;
    const Value::Object* o = v.as_object();
    if (o == nullptr) return false;
    std::bitset<n> seen;
    std::size_t hint = 0;
    for (const auto& [key, item] : *o) {
        const std::size_t i = find_member<R>(key, hint);
        if (i == n) return false;
        seen[i] = true;
        hint = i + 1;
        const bool read = with_member<R>(i, [&](auto index) {
            constexpr auto m = std::get<decltype(index)::value>(Record<R>::members);
            return read_exact(item, out.*(m.field));
        });
        if (!read) return false;
    }
    return required_seen<R>(seen);
}

// The most bytes a member's value takes written.
template <class X>
std::size_t exact_size_bound(const X& v) {
    if constexpr (is_optional_v<X>) {
        return v ? exact_size_bound(*v) : 0;
    } else if constexpr (std::same_as<X, std::string>) {
        return 2 + 6 * v.size();  // every byte as \u00XX at worst
    } else if constexpr (std::same_as<X, bool>) {
        return 5;
    } else {
        return 20;
    }
}

// Writes a member's value at p; answers where it ends.
template <class X>
char* write_exact(char* p, const X& v) {
    if constexpr (is_optional_v<X>) {
        return write_exact(p, *v);
    } else if constexpr (std::same_as<X, std::string>) {
        static constexpr char hex[] = "0123456789abcdef";
        *p++ = '"';
        for (const char ch : v) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x20 && c != '"' && c != '\\') {
                *p++ = ch;
                continue;
            }
            *p++ = '\\';
            switch (c) {
                case '"':
                case '\\':
                    *p++ = ch;
                    break;
                case '\b':
                    *p++ = 'b';
                    break;
                case '\t':
                    *p++ = 't';
                    break;
                case '\n':
                    *p++ = 'n';
                    break;
                case '\f':
                    *p++ = 'f';
                    break;
                case '\r':
                    *p++ = 'r';
                    break;
                default:
                    *p++ = 'u';
                    *p++ = '0';
                    *p++ = '0';
                    *p++ = hex[c >> 4];
                    *p++ = hex[c & 0xF];
            }
        }
        *p++ = '"';
        return p;
    } else if constexpr (std::same_as<X, bool>) {
        std::memcpy(p, v ? "true" : "false", v ? 4 : 5);
        return p + (v ? 4 : 5);
    } else {
        return std::to_chars(p, p + 20, v).ptr;
    }
}

// The compact text of a record of R's form, written in one step into the writer's output.
template <record_type R>
void write_exact_record(std::string& out, const R& v) {
    constexpr std::size_t n = member_count<R>;
    std::size_t bound = 2;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((bound += 2 + quoted_key<R>(I).size() +
                   exact_size_bound(v.*(std::get<I>(Record<R>::members).field))),
         ...);
    }
    (std::make_index_sequence<n>{});
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + bound, [&](char* base, std::size_t) {
        char* p = base + at;
        *p++ = '{';
        bool first = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    constexpr auto m = std::get<I>(Record<R>::members);
                    const auto& field = v.*(m.field);
                    if constexpr (is_optional_v<std::remove_cvref_t<decltype(field)>>) {
                        if (!field) return;
                    }
                    if (!first) *p++ = ',';
                    first = false;
                    constexpr std::string_view key = quoted_key<R>(I);
                    std::memcpy(p, key.data(), key.size());
                    p += key.size();
                    *p++ = ':';
                    p = write_exact(p, field);
                }(),
                ...);
        }
        (std::make_index_sequence<n>{});
        *p++ = '}';
        return static_cast<std::size_t>(p - base);
    });
}

template <record_type R>
struct Io<Dynamic<R>> {
    static_assert(writes_as_value<R>(),
                  "a Dynamic record must be written as a Value is: plain keys in ascending order, "
                  "required or optional-skipped-when-none members of plain types");

    static bool read(TextReader& r, Dynamic<R>& out) {
        const TextReader::Mark start = r.mark();
        if (read_exact_record(r, out.held_.template emplace<R>())) return true;
        r.rewind(start);
        Value value;
        if (!r.read_value(value)) return false;
        out = Dynamic<R>(std::move(value));
        return true;
    }
    static bool read(ValueReader&, const Value& v, Dynamic<R>& out) {
        out = Dynamic<R>(v);
        return true;
    }
    static void write(Writer& w, const Dynamic<R>& v) {
        if (const R* record = v.record()) {
            if (w.pretty()) {
                Io<R>::write(w, *record);
            } else {
                write_exact_record(w.out, *record);
            }
        } else {
            write_value(w, *v.value());
        }
    }
    static Value to_value(const Dynamic<R>& v) {
        if (const R* record = v.record()) return Io<R>::to_value(*record);
        return *v.value();
    }
};

}  // namespace detail

template <class R>
Dynamic<R>::Dynamic(Value value) {
    R record{};
    if (detail::read_exact_record(value, record)) {
        held_.template emplace<R>(std::move(record));
    } else {
        held_.template emplace<Value>(std::move(value));
    }
}

template <class T>
std::expected<T, std::string> from_str(std::string_view text) {
    detail::TextReader r(text);
    T out{};
    if (!detail::read_fresh(r, out) || !r.end()) return std::unexpected(r.take_error());
    return out;
}

template <class T>
std::expected<T, std::string> from_value(const Value& value) {
    detail::ValueReader r;
    T out{};
    if (!detail::read_fresh(r, value, out)) return std::unexpected(std::move(r.error));
    return out;
}

template <class T>
std::string to_string(const T& value) {
    detail::Writer w(false);
    detail::Io<T>::write(w, value);
    return std::move(w.out);
}

template <class T>
void append_compact(std::string& out, const T& value) {
    detail::Writer w(false);
    w.out = std::move(out);
    detail::Io<T>::write(w, value);
    out = std::move(w.out);
}

template <class T>
std::string to_string_pretty(const T& value) {
    detail::Writer w(true);
    detail::Io<T>::write(w, value);
    return std::move(w.out);
}

template <class T>
Value to_value(const T& value) {
    return detail::Io<T>::to_value(value);
}

}  // namespace json
