// JSON reader and writer: the parts that are not templates.
#include "support/json/json.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

// ---------------------------------------------------------------------------------------------
// Value

Value::Value(double d) noexcept : Value() {
    // JSON has no text for infinity or NaN, so such a double leaves the value null, as the
    // delegated default constructor made it. This also means that a floating value built here is
    // finite.
    if (std::isfinite(d)) {
        kind_ = Kind::floating;
        f_ = d;
    }
}

namespace {

// The strings of at most one ASCII character: the empty string first, then one per byte value
// below 0x80. They are most of the strings of an edit history (nothing deleted, one letter
// typed), and a value's string never changes, so values share these instead of each holding a
// copy of its own. Never destroyed: values may outlive static destruction.
constexpr std::size_t shared_string_count = 129;

// Index 0 holds the empty string and index c + 1 the one-character string for byte c, so 'A' (65)
// sits at index 66 and the last entry, index 128, is for byte 127. The function-local static
// builds the table on first use, even when another static initializer asks for it.
const std::string* shared_strings() {
    static const std::string* const strings = [] {
        auto* table = new std::string[shared_string_count];
        for (std::size_t c = 0; c + 1 < shared_string_count; ++c) {
            table[c + 1].assign(1, static_cast<char>(c));
        }
        return table;
    }();
    return strings;
}

// The shared string equal to `s`, nullptr when there is none.
const std::string* shared_string(std::string_view s) {
    if (s.empty()) return shared_strings();
    // The cast to unsigned char matters where char is signed: a byte such as 0xE9 would be
    // negative, pass a plain comparison with 0x80 and index before the table.
    if (s.size() == 1 && static_cast<unsigned char>(s[0]) < 0x80) {
        return shared_strings() + 1 + static_cast<unsigned char>(s[0]);
    }
    return nullptr;
}

// Tells by address, not by content, whether a string belongs to the table. std::less is used
// because the built-in < on pointers into unrelated allocations has no specified result, while
// std::less gives a total order.
bool is_shared(const std::string* s) {
    const std::string* strings = shared_strings();
    return !std::less<>()(s, strings) && std::less<>()(s, strings + shared_string_count);
}

// Answers either a table entry or a fresh heap string. The caller doesn't need to know which:
// release() asks is_shared() before deleting, and copy_tree() asks it before copying. Whatever
// creates an s_ must keep to one of these two origins.
const std::string* new_string(std::string&& s) {
    if (const std::string* shared = shared_string(s)) return shared;
    return new std::string(std::move(s));
}

const std::string* new_string(std::string_view s) {
    if (const std::string* shared = shared_string(s)) return shared;
    return new std::string(s);
}

}  // namespace

Value::Value(std::string s) : kind_(Kind::string), s_(new_string(std::move(s))) {}
Value::Value(std::string_view s) : kind_(Kind::string), s_(new_string(s)) {}
// Goes through string_view, so `s` must point to NUL-terminated text, and the value ends at the
// first NUL.
Value::Value(const char* s) : kind_(Kind::string), s_(new_string(std::string_view(s))) {}
Value::Value(Array a) : kind_(Kind::array), a_(new Array(std::move(a))) {}
// Whatever storage `o` uses, its members are moved one by one into a new block made for exactly
// o.size() members. They arrive in the order `o` holds them, so the key order the lookups rely on
// carries over.
Value::Value(Object o) : kind_(Kind::object), o_(Object::make(o.size())) {
    for (auto& member : o) o_->append(std::move(member));
}

Value Value::object(std::initializer_list<std::pair<const std::string, Value>> members) {
    return Value(Object(members));
}

// Delegating to Value() makes the value a valid null before any copying starts. After a throw,
// release() frees the part of the tree made so far and sets the value back to null, which is the
// state the destructor finds when it runs for the completed delegated constructor.
Value::Value(const Value& other) : Value() {
    try {
        copy_tree(other, *this);
    } catch (...) {
        release();
        throw;
    }
}

Value& Value::operator=(const Value& other) {
    // The copy is finished before the old content is touched. If copying throws, the value is
    // unchanged, and a value can be assigned from one of its own descendants, as the source is
    // still alive while it is copied.
    if (this != &other) *this = Value(other);
    return *this;
}

// Copies a tree without recursion, so its depth is bounded by memory and not by the call stack.
// `to` must be null on entry. At each step the part already copied is a valid tree that release()
// can free.
void Value::copy_tree(const Value& from, Value& to) {
    // Each container is made empty with room for all its members, then filled; nested containers
    // wait in `pending` (the room reserved keeps the places of their copies fixed).
    std::vector<std::pair<const Value*, Value*>> pending;
    // Copies a scalar or string completely, but for a container makes only the empty shell and
    // queues the pair (source, copy) to be filled by the loop below.
    const auto shallow = [&](const Value& f, Value& t) {
        switch (f.kind_) {
            case Kind::string:
                // The kind is set after the switch, so if this allocation throws, the target still
                // counts as null and nobody tries to free an unset pointer. Table strings are
                // shared by pointer, others get their own copy.
                t.s_ = is_shared(f.s_) ? f.s_ : new std::string(*f.s_);
                break;
            case Kind::array:
                t.a_ = new Array();
                // Set before the reserve below, which may throw: from here on release() sees an
                // array and frees it. The object case keeps the same order.
                t.kind_ = Kind::array;
                if (!f.a_->empty()) {
                    t.a_->reserve(f.a_->size());
                    pending.emplace_back(&f, &t);
                }
                return;
            case Kind::object:
                t.o_ = Object::make(f.o_->size());
                t.kind_ = Kind::object;
                if (!f.o_->empty()) pending.emplace_back(&f, &t);
                return;
            default:
                // Null, booleans and numbers own no memory, so copying the raw payload is enough.
                t.u_ = f.u_;
        }
        t.kind_ = f.kind_;
    };
    shallow(from, to);
    while (!pending.empty()) {
        // The pair is taken by value and popped first, because shallow() may push to `pending` and
        // move its storage.
        const auto [f, t] = pending.back();
        pending.pop_back();
        if (f->kind_ == Kind::array) {
            for (const Value& item : *f->a_) shallow(item, t->a_->emplace_back());
        } else {
            for (const auto& [key, item] : *f->o_) {
                // Source members are already in ascending key order, so appending keeps the copy
                // ordered without a search. The null placeholder is then filled in place, and its
                // address stays fixed since the object was made with room for all members.
                shallow(item, t->o_->append({key, Value()}).second);
            }
        }
    }
}

// Frees what the value owns and leaves it null, so calling it twice does no harm. Strings from the
// shared table are left alone; deleting one would break every other value pointing at it.
void Value::release() noexcept {
    switch (kind_) {
        case Kind::string:
            if (!is_shared(s_)) delete s_;
            break;
        case Kind::array:
        case Kind::object:
            release_container();
            break;
        default:
            break;
    }
    kind_ = Kind::null;
    u_ = 0;
}

void Value::release_container() noexcept {
    // Nested arrays and objects are moved out to `pending` before their container is freed, so
    // that no container is ever freed while it still holds one: no destructor recurses.
    std::vector<Value> pending;
    // Frees one container: its nested containers are moved to `pending` first, and then the array
    // or object is destroyed while it holds nothing deeper than scalars and strings. For [[[]]]
    // the loop frees three arrays one after the other, at a constant call depth.
    const auto detach = [&](Value& v) {
        const auto take = [&](Value& child) {
            if (child.kind_ == Kind::array || child.kind_ == Kind::object) {
                pending.push_back(std::move(child));
            }
        };
        if (v.kind_ == Kind::array) {
            for (Value& child : *v.a_) take(child);
            delete v.a_;
        } else {
            for (auto& member : *v.o_) take(member.second);
            Object::destroy(v.o_);
        }
        // Marks the value as owning nothing, since its destructor still runs: for `v` at the end
        // of each loop round, and for the value being released later on.
        v.kind_ = Kind::null;
        v.u_ = 0;
    };
    detach(*this);
    while (!pending.empty()) {
        Value v = std::move(pending.back());
        pending.pop_back();
        detach(v);
    }
}

// Compares two trees without recursion. Kinds must match exactly, so the integer 1 and the
// floating 1.0 are different values even though as_f64() gives the same number for both.
bool operator==(const Value& a, const Value& b) {
    using Kind = Value::Kind;
    std::vector<std::pair<const Value*, const Value*>> pending;
    const auto same = [&](const Value& x, const Value& y) {
        if (x.kind_ != y.kind_) return false;
        switch (x.kind_) {
            case Kind::null:
                return true;
            case Kind::boolean:
                return x.b_ == y.b_;
            case Kind::unsigned_integer:
            case Kind::signed_integer:
                // The kinds are already known to be equal, so comparing the raw 64 bits is right
                // for signed and unsigned integers alike.
                return x.u_ == y.u_;
            case Kind::floating:
                // Compares as numbers, so 0.0 equals -0.0 although append_float writes them
                // differently.
                return x.f_ == y.f_;
            case Kind::string:
                return *x.s_ == *y.s_;
            case Kind::array:
                // Checking sizes before the pair is queued lets the loop below index both sides
                // with one counter, and rejects containers of different length without looking at
                // a member.
                if (x.a_->size() != y.a_->size()) return false;
                break;
            case Kind::object:
                if (x.o_->size() != y.o_->size()) return false;
                break;
        }
        pending.emplace_back(&x, &y);
        return true;
    };
    if (!same(a, b)) return false;
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->kind_ == Kind::array) {
            for (std::size_t i = 0; i < x->a_->size(); ++i) {
                if (!same((*x->a_)[i], (*y->a_)[i])) return false;
            }
        } else {
            // Both objects hold their members in ascending key order without duplicates, so equal
            // objects agree position by position and no key lookup is needed. The order in which
            // members were added or read doesn't matter.
            const auto* xs = x->o_->begin();
            const auto* ys = y->o_->begin();
            for (std::size_t i = 0; i < x->o_->size(); ++i) {
                if (xs[i].first != ys[i].first || !same(xs[i].second, ys[i].second)) return false;
            }
        }
    }
    return true;
}

bool Value::is_i64() const noexcept { return as_i64().has_value(); }

std::optional<bool> Value::as_bool() const noexcept {
    if (kind_ == Kind::boolean) return b_;
    return std::nullopt;
}

// A signed_integer answers nothing here. The reader produces that kind just for negative numbers,
// so a non-negative number read from text is found as unsigned_integer.
std::optional<std::uint64_t> Value::as_u64() const noexcept {
    if (kind_ == Kind::unsigned_integer) return u_;
    return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
    if (kind_ == Kind::unsigned_integer) {
        // An unsigned value fits when it is at most 9223372036854775807; one more,
        // 9223372036854775808, answers nothing rather than wrapping to a negative number.
        if (u_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u_);
        }
        return std::nullopt;
    }
    if (kind_ == Kind::signed_integer) return i_;
    return std::nullopt;
}

std::optional<double> Value::as_f64() const noexcept {
    switch (kind_) {
        case Kind::unsigned_integer:
            // Integers beyond 2^53 may be rounded to the nearest double, so 9007199254740993 comes
            // back as 9007199254740992. Use as_u64() or as_i64() where the exact integer matters.
            return static_cast<double>(u_);
        case Kind::signed_integer:
            return static_cast<double>(i_);
        case Kind::floating:
            return f_;
        default:
            return std::nullopt;
    }
}

// Answers nullptr both for a missing key and for a value that is not an object. The pointer leads
// into the object's member storage, so it must not be kept across an insertion or erasure.
const Value* Value::find(std::string_view key) const noexcept {
    return is_object() ? o_->get(key) : nullptr;
}

Value* Value::find(std::string_view key) noexcept { return is_object() ? o_->get(key) : nullptr; }

// A null value turns into an empty object first, so nested paths can be built by chained indexing.
// A missing key is added with a null value. The reference points into the member storage and ends
// with the next insertion that shifts or moves members.
Value& Value::operator[](std::string_view key) {
    if (is_null()) *this = Value(Object{});
    if (!is_object()) {
        throw std::logic_error("json::Value::operator[] on a value that is not an object");
    }
    return (*o_)[key];
}

void Value::push_back(Value item) {
    // Null acts as an empty array here, as it acts as an empty object in operator[]. Other kinds
    // throw and stay unchanged.
    if (is_null()) *this = Value(Array{});
    if (!is_array())
        throw std::logic_error("json::Value::push_back on a value that is not an array");
    a_->push_back(std::move(item));
}

// ---- objects

Value::Object* Value::Object::make(std::size_t capacity) {
    // The members start directly behind the header in the same block, so the header's size must be
    // a multiple of the member alignment for `object + 1` to be correctly aligned.
    static_assert(sizeof(Object) % alignof(value_type) == 0);
    void* block = ::operator new(sizeof(Object) + capacity * sizeof(value_type));
    auto* object = ::new (block) Object();
    object->data_ = reinterpret_cast<value_type*>(object + 1);
    object->capacity_ = capacity;
    // Records that data_ is part of this block. Such storage can't be freed by itself or handed to
    // another object; grow(), the moves and the destructor all test this flag.
    object->inline_ = true;
    return object;
}

void Value::Object::destroy(Object* object) noexcept {
    // Counterpart of make(): the block came from a raw operator new, so the destructor is run by
    // hand and the block is returned afterwards. If the object has outgrown the block, the
    // destructor frees the separate member storage.
    object->~Object();
    ::operator delete(static_cast<void*>(object));
}

// The constructors that may fail part way delegate to the default one first, so that the
// destructor frees what was made before the failure.
Value::Object::Object(std::initializer_list<std::pair<const std::string, Value>> members)
    : Object() {
    // Room for the whole list is reserved up front, so adding the members doesn't reallocate.
    // Elements of an initializer_list are const, hence the keys and values are copied, not moved.
    reserve(members.size());
    for (const auto& [key, value] : members) emplace(key, value);
}

Value::Object::Object(const Object& other) : Object() {
    reserve(other.size_);
    for (const auto& member : other) append(value_type(member));
}

Value::Object::Object(Object&& other) : Object() {
    // Separate storage is taken over as a whole, which leaves `other` empty with no capacity.
    // Storage inside a make() block has to stay with its block, so in that case the members are
    // moved one by one below.
    if (!other.inline_) {
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return;
    }
    reserve(other.size_);
    for (auto& member : other) append(std::move(member));
    other.clear();
}

Value::Object& Value::Object::operator=(const Object& other) {
    if (this != &other) *this = Object(other);
    return *this;
}

Value::Object& Value::Object::operator=(Object&& other) {
    if (this == &other) return *this;
    // Destroys the old members but keeps their storage, which the member-by-member path below can
    // use again if it is large enough.
    clear();
    if (!other.inline_) {
        if (!inline_) ::operator delete(static_cast<void*>(data_));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        // An object that began in a make() block may now use storage it took from `other`. Its own
        // slots behind the header then stay unused until destroy() frees the block.
        inline_ = false;
        return *this;
    }
    reserve(other.size_);
    for (auto& member : other) append(std::move(member));
    other.clear();
    return *this;
}

Value::Object::~Object() {
    clear();
    if (!inline_) ::operator delete(static_cast<void*>(data_));
}

void Value::Object::clear() noexcept {
    // data_ may be null here, after a move for instance; size_ is then 0 and the range is empty.
    std::destroy(data_, data_ + size_);
    size_ = 0;
}

// Moves the members to separate storage with room for `capacity`, which must not be less than
// size_. Pointers, references and iterators to members are invalid afterwards. Slots inside a
// make() block are abandoned, not freed, because they belong to that block.
void Value::Object::grow(std::size_t capacity) {
    auto* data = static_cast<value_type*>(::operator new(capacity * sizeof(value_type)));
    std::uninitialized_move(data_, data_ + size_, data);
    std::destroy(data_, data_ + size_);
    if (!inline_) ::operator delete(static_cast<void*>(data_));
    data_ = data;
    capacity_ = capacity;
    inline_ = false;
}

void Value::Object::reserve(std::size_t n) {
    if (n > capacity_) grow(n);
}

// Inserts at position `at`, which the caller must have got from lower_bound() for the same key, or
// the ascending order every lookup depends on is lost. Key and value are taken by value, so they
// survive the reallocation below even if they were copied from a member.
Value::Object::iterator Value::Object::insert_at(std::size_t at, std::string key, Value value) {
    // Doubling keeps repeated insertion cheap on average: capacity 0 becomes 4, then 8, then 16,
    // and 3 becomes 6. append() below relies on this room.
    if (size_ == capacity_) grow(std::max<std::size_t>(4, 2 * capacity_));
    append({std::move(key), std::move(value)});
    // Turns the new last member into the one at `at` and shifts the rest up by one. With keys a,
    // c, d and b inserted at 1, append gives a, c, d, b and the rotation a, b, c, d.
    std::rotate(data_ + at, data_ + size_ - 1, data_ + size_);
    return data_ + at;
}

Value::Object::iterator Value::Object::erase(const_iterator at) {
    // Computes a mutable pointer from the const iterator. `at` must refer to an existing member,
    // not to end(), because the last member is destroyed below in any case.
    auto* place = data_ + (at - data_);
    std::move(place + 1, data_ + size_, place);
    // After the shift the last slot holds a moved-from member. It is destroyed and the size
    // reduced; the returned place now holds the member that followed the erased one, or is end().
    std::destroy_at(data_ + --size_);
    return place;
}

// Index of the first member whose key is not less than `key`, or size_ when all are less. Callers
// must check the index against size_ before reading the member, and then compare keys, because it
// also marks the place for a missing key.
std::size_t Value::Object::lower_bound(std::string_view key) const noexcept {
    // Members are often added in key order: try the end first.
    if (size_ == 0 || std::string_view(data_[size_ - 1].first) < key) return size_;
    const auto* at = std::lower_bound(
        data_, data_ + size_, key,
        [](const value_type& member, std::string_view k) { return member.first < k; });
    return static_cast<std::size_t>(at - data_);
}

Value::Object::const_iterator Value::Object::find(std::string_view key) const noexcept {
    const std::size_t at = lower_bound(key);
    if (at < size_ && data_[at].first == key) return begin() + at;
    return end();
}

Value::Object::iterator Value::Object::find(std::string_view key) noexcept {
    const std::size_t at = lower_bound(key);
    if (at < size_ && data_[at].first == key) return begin() + at;
    return end();
}

const Value* Value::Object::get(std::string_view key) const noexcept {
    const std::size_t at = lower_bound(key);
    if (at < size_ && data_[at].first == key) return &data_[at].second;
    return nullptr;
}

Value* Value::Object::get(std::string_view key) noexcept {
    const std::size_t at = lower_bound(key);
    if (at < size_ && data_[at].first == key) return &data_[at].second;
    return nullptr;
}

std::pair<Value::Object::iterator, bool> Value::Object::insert_or_assign(std::string key,
                                                                         Value value) {
    // Looked up before `key` is moved into the new member. The flag in the answer is true for an
    // added member and false when an existing one got the new value.
    const std::size_t at = lower_bound(key);
    if (at < size_ && data_[at].first == key) {
        data_[at].second = std::move(value);
        return {begin() + at, false};
    }
    return {insert_at(at, std::move(key), std::move(value)), true};
}

Value& Value::Object::operator[](std::string_view key) {
    const std::size_t at = lower_bound(key);
    if (at < size_ && data_[at].first == key) return data_[at].second;
    // The key is copied into a string of its own only when it has to be added, so looking up an
    // existing key allocates nothing.
    return insert_at(at, std::string(key), Value())->second;
}

std::size_t Value::Object::erase(std::string_view key) {
    const std::size_t at = lower_bound(key);
    // The index test comes first: for a key greater than all others `at` is size_, where there is
    // no member to compare with.
    if (at == size_ || data_[at].first != key) return 0;
    erase(begin() + at);
    return 1;
}

// Restores the rule the lookups need, strictly ascending keys, after members were appended in
// arbitrary order.
void Value::Object::normalize() {
    // Looks for a neighbour pair that is not strictly ascending. Equal keys count as such a pair,
    // so input that is sorted but has duplicates is still processed.
    const bool ascending = std::adjacent_find(begin(), end(), [](const auto& a, const auto& b) {
                               return !(a.first < b.first);
                           }) == end();
    if (ascending) return;
    // Sorted by key with equal keys in the order given; of those the last stays.
    std::stable_sort(begin(), end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    // Compacts in place, with `kept` as the number of finished members. Members b:1, a:2, b:3 sort
    // to a:2, b:1, b:3; the first two stay, then the second b finds its key at kept - 1 and
    // overwrites the value, giving a:2, b:3.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        if (kept > 0 && data_[kept - 1].first == data_[i].first) {
            data_[kept - 1].second = std::move(data_[i].second);
        } else if (kept != i) {
            // Reached once a duplicate has left a gap. While kept equals i the member is already
            // in its place, and the branch below just counts it instead of moving it onto itself.
            data_[kept++] = std::move(data_[i]);
        } else {
            ++kept;
        }
    }
    // The slots behind `kept` hold moved-from members; they are still constructed objects and must
    // be destroyed before size_ stops covering them.
    std::destroy(data_ + kept, data_ + size_);
    size_ = kept;
}

// Builds an object from members in any order: they are appended unsorted and ordered once at the
// end, which avoids shifting members for each insertion. For a repeated key the last value wins.
Value::Object Value::Object::from_members(std::vector<value_type> members) {
    Object out;
    out.reserve(members.size());
    for (auto& member : members) out.append(std::move(member));
    out.normalize();
    return out;
}

bool operator==(const Value::Object& a, const Value::Object& b) {
    if (a.size() != b.size()) return false;
    // Positions correspond because both sides are in key order. Nested values are compared by the
    // iterative operator== for Value.
    for (std::size_t i = 0; i < a.size_; ++i) {
        if (a.data_[i].first != b.data_[i].first || !(a.data_[i].second == b.data_[i].second)) {
            return false;
        }
    }
    return true;
}

std::expected<Value, std::string> parse(std::string_view text) { return from_str<Value>(text); }

namespace detail {

// ---------------------------------------------------------------------------------------------
// Texts

namespace {

// The switch has no default, so a compiler with switch warnings can point out a Code that was
// added without a text. The line after it covers a number outside the enumeration.
std::string_view code_text(Code code) {
    switch (code) {
        case Code::eof_value:
            return "EOF while parsing a value";
        case Code::eof_string:
            return "EOF while parsing a string";
        case Code::eof_list:
            return "EOF while parsing a list";
        case Code::eof_object:
            return "EOF while parsing an object";
        case Code::expected_colon:
            return "expected `:`";
        case Code::expected_list_comma_or_end:
            return "expected `,` or `]`";
        case Code::expected_object_comma_or_end:
            return "expected `,` or `}`";
        case Code::expected_ident:
            return "expected ident";
        case Code::expected_value:
            return "expected value";
        case Code::invalid_escape:
            return "invalid escape";
        case Code::invalid_number:
            return "invalid number";
        case Code::number_out_of_range:
            return "number out of range";
        case Code::invalid_unicode_code_point:
            return "invalid unicode code point";
        case Code::control_character:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Code::key_must_be_a_string:
            return "key must be a string";
        case Code::lone_leading_surrogate:
            return "lone leading surrogate in hex escape";
        case Code::trailing_comma:
            return "trailing comma";
        case Code::trailing_characters:
            return "trailing characters";
        case Code::unexpected_end_of_hex_escape:
            return "unexpected end of hex escape";
        case Code::recursion_limit:
            return "recursion limit exceeded";
    }
    return "invalid JSON";
}

// Encodes one code point. U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
// Nothing is checked here: the caller must not pass a surrogate or a number above U+10FFFF, which
// parse_escape() ensures by pairing surrogates first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at p (well-formed per RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF). Answers its length, 0 when malformed.
std::size_t decode_utf8(const unsigned char* p, const unsigned char* end, std::uint32_t& cp) {
    // Reads the first byte unconditionally, so p must not equal end.
    const unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n;
    std::uint32_t min;
    // C0 and C1 are left out because they could start only overlong forms of ASCII, and bytes from
    // F5 upward because they would exceed U+10FFFF. A continuation byte in first place also ends
    // in the 0 answer.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the n - 1 bytes that follow. A sequence cut off by
    // the end of the text counts as malformed.
    if (static_cast<std::size_t>(end - p) < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The first-byte ranges don't exclude everything: E0 80 80 has a valid shape but decodes to 0,
    // below the minimum of 0x800 for three bytes; ED A0 80 decodes to the surrogate D800; F4 90 80
    // 80 decodes to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool valid_utf8(const char* begin, const char* end) {
    const auto* p = reinterpret_cast<const unsigned char*>(begin);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    while (p != e) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::uint32_t cp;
        const std::size_t n = decode_utf8(p, e, cp);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

// Characters shown as \u{..} when a found string is described: the characters that do not print
// (controls, format characters, surrogates, private-use and unassigned code points, every
// separator but the blank) and the combining marks that extend the character before them.
bool shown_escaped(std::uint32_t cp) {
    // Answers for ASCII without asking ICU. DEL (0x7F) is deliberately outside this range and
    // falls through to the lookup, where it is a control character.
    if (cp < 0x7F) return cp < 0x20;
    const auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(c)) {
        case U_UNASSIGNED:
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

// Takes an int so that the negative number standing for the end of the input can be passed in
// directly and is simply not a digit.
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes that end a run of plain string content: the quote, the backslash and the controls.
constexpr auto string_stop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Skips plain string content (no quote, backslash or control character) eight bytes at a time;
// ORs the bytes seen into `high` so that non-ASCII content can be checked afterwards.
const char* scan_plain(const char* p, const char* end, unsigned char& high) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
#if defined(__SSE2__)
    {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        int non_ascii = 0;
        // Works on 16 bytes at a time; fewer than 16 remaining bytes are left to the narrower
        // loops below. The unaligned load never reads past `end`.
        while (end - p >= 16) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i stop =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                             _mm_cmpeq_epi8(_mm_min_epu8(w, control), w));
            const int mask = _mm_movemask_epi8(stop);
            const int high_bits = _mm_movemask_epi8(w);
            if (mask) {
                // Bit i of the mask stands for byte i, so the lowest set bit is the first stop
                // byte.
                const int n = __builtin_ctz(static_cast<unsigned>(mask));
                // Counts just the bytes before the stop. With the stop at byte 3 the mask is
                // binary 111; a non-ASCII byte behind the closing quote belongs to other text and
                // must not trigger a UTF-8 check of this string.
                non_ascii |= high_bits & ((1 << n) - 1);
                if (non_ascii) high |= 0x80;
                return p + n;
            }
            non_ascii |= high_bits;
            p += 16;
        }
        if (non_ascii) high |= 0x80;
    }
#endif
    std::uint64_t seen = 0;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // XOR turns each byte equal to the quote into zero, and the line after next finds zero
        // bytes: subtracting 1 from a zero byte sets its top bit, while & ~q drops bytes whose top
        // bit was already set.
        const std::uint64_t q = w ^ (ones * '"');
        const std::uint64_t b = w ^ (ones * '\\');
        // A borrow can flag a byte wrongly, but it travels only from a zero or too small byte to a
        // higher one, so the lowest flagged byte is a true stop. The last term flags bytes below
        // 0x20; & ~w keeps bytes from 0x80 up out of it.
        const std::uint64_t stop = ((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w);
        const std::uint64_t hit = stop & highs;
        if (hit) {
            // The lowest set bit is bit 7 of the stop byte, so dividing by 8 gives its index. This
            // takes the lowest byte of the word for the first in memory, as on little-endian
            // machines.
            const int n = __builtin_ctzll(hit) / 8;
            // Keeps the n bytes before the stop: for n = 3 the shift is 40, leaving the low 24
            // bits. n = 0 is handled apart because shifting a 64-bit number by 64 is undefined.
            seen |= n ? (w & (~0ULL >> (64 - 8 * n))) : 0;
            p += n;
            high |= (seen & highs) ? 0x80 : 0;
            return p;
        }
        seen |= w;
        p += 8;
    }
    high |= (seen & highs) ? 0x80 : 0;
    // Handles the last few bytes singly. The whole byte is ORed into `high`, so its lower bits
    // mean nothing; callers test 0x80 alone.
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (string_stop[c]) break;
        high |= c;
        ++p;
    }
    return p;
}

}  // namespace

std::string describe_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::unsigned_integer:
            return fmt::format("integer `{}`", n.u);
        case Number::Kind::signed_integer:
            return fmt::format("integer `{}`", n.i);
        case Number::Kind::floating:
            break;
    }
    std::string out = "floating point `";
    append_float(out, n.f);
    out += '`';
    return out;
}

// Quotes a string for an error message so that it stays on one readable line. Text that isn't
// valid UTF-8 is accepted too.
std::string describe_string(std::string_view s) {
    std::string out = "string \"";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p != end) {
        std::uint32_t cp;
        std::size_t n = decode_utf8(p, end, cp);
        if (n == 0) {
            // Shows just one byte and moves on by one, so decoding restarts at the next byte and a
            // valid character after a broken one is still shown as itself.
            out += fmt::format("\\x{:02x}", *p);
            ++p;
            continue;
        }
        switch (cp) {
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (shown_escaped(cp)) {
                    out += fmt::format("\\u{{{:x}}}", cp);
                } else {
                    out.append(reinterpret_cast<const char*>(p), n);
                }
        }
        p += n;
    }
    out += '"';
    return out;
}

// Each accessor is dereferenced only under its own kind, where it has a value. Values that are not
// numbers answer nothing.
std::optional<Number> number_of(const Value& v) {
    Number n;
    switch (v.kind()) {
        case Value::Kind::unsigned_integer:
            n.kind = Number::Kind::unsigned_integer;
            n.u = *v.as_u64();
            return n;
        case Value::Kind::signed_integer:
            n.kind = Number::Kind::signed_integer;
            n.i = *v.as_i64();
            return n;
        case Value::Kind::floating:
            n.kind = Number::Kind::floating;
            n.f = *v.as_f64();
            return n;
        default:
            return std::nullopt;
    }
}

std::string describe_value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::null:
            return "null";
        case Value::Kind::boolean:
            return *v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::unsigned_integer:
        case Value::Kind::signed_integer:
        case Value::Kind::floating:
            // number_of() has a value for these three kinds, so it can be dereferenced without a
            // check.
            return describe_number(*number_of(v));
        case Value::Kind::string:
            return describe_string(*v.as_string());
        case Value::Kind::array:
            return "sequence";
        case Value::Kind::object:
            return "map";
    }
    return "value";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view text, const std::string_view* names,
                            std::size_t count) {
    // The wording follows the count: two names give "expected `a` or `b`", three give "expected
    // one of `a`, `b`, `c`".
    std::string out = fmt::format("unknown variant `{}`, ", text);
    if (count == 0) {
        out += "there are no variants";
    } else if (count == 1) {
        out += fmt::format("expected `{}`", names[0]);
    } else if (count == 2) {
        out += fmt::format("expected `{}` or `{}`", names[0], names[1]);
    } else {
        out += "expected one of ";
        for (std::size_t i = 0; i < count; ++i) {
            if (i) out += ", ";
            out += fmt::format("`{}`", names[i]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Writing

void append_float(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if (d == 0) {
        // Zero is handled apart because the layout below works from a leading digit's exponent.
        // The sign is kept, as the reader also keeps -0 as a floating -0.0.
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    // Shortest digits that read back, then laid out: plain decimals for exponents up to 16,
    // scientific notation beyond ("1e100", "1.5e-7").
    char buf[40];
    // Without a precision to_chars gives the fewest digits that read back to the same double, at
    // most 17, so both buffers here are large enough.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[20];
    int length = 0;
    for (; p != r.ptr && *p != 'e'; ++p) {
        if (*p != '.') digits[length++] = *p;
    }
    int exponent = 0;
    // p stands at the 'e'. from_chars accepts a minus sign but no plus sign, so a '+' has to be
    // skipped.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exponent);
    const int kk = exponent + 1;  // 10^(kk-1) <= |d| < 10^kk
    const int k = kk - length;    // d = digits * 10^k
    // Whole numbers: 1500 has digits 15 and exponent 3, so kk = 4 and k = 2, giving "15", two
    // zeros and ".0". The ".0" makes the reader see a floating number again instead of an integer.
    // 1e15 is still written out; 1e16 has kk = 17 and goes to the last branch.
    if (k >= 0 && kk <= 16) {
        out.append(digits, static_cast<std::size_t>(length));
        out.append(static_cast<std::size_t>(k), '0');
        // For 12.34 the digits are 1234 and kk = 2, so the point goes after the second digit.
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits + kk, static_cast<std::size_t>(length - kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, static_cast<std::size_t>(length));
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(length - 1));
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

// Copies stretches of ordinary bytes in one go: `run` marks the start of what is not yet written,
// and each byte needing an escape flushes it. Bytes from 0x80 up are copied unchanged, so the
// output is valid UTF-8 exactly when the input is.
void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!string_stop[c]) continue;
        out.append(run, p);
        run = p + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                const char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(e, 6);
            }
        }
    }
    out.append(run, end);
    out += '"';
}

void write_value(Writer& w, const Value& root) {
    // Iterative: a value built in code may nest deeper than any stack.
    auto& frames = w.frames;
    // The stack belongs to the writer and may already hold entries. Only those above `base` are
    // this call's, and the loop stops there, leaving the earlier ones as they were.
    const std::size_t base = frames.size();
    const Value* v = &root;
    for (;;) {
        switch (v->kind()) {
            case Value::Kind::null:
                w.null();
                break;
            case Value::Kind::boolean:
                w.boolean(*v->as_bool());
                break;
            case Value::Kind::unsigned_integer:
                w.integer(*v->as_u64());
                break;
            case Value::Kind::signed_integer:
                w.integer(*v->as_i64());
                break;
            case Value::Kind::floating:
                w.floating(*v->as_f64());
                break;
            case Value::Kind::string:
                w.string(*v->as_string());
                break;
            case Value::Kind::array:
                w.begin_array();
                // Pairs the open container with the index of its next member. Pushing may move the
                // stack, so the references bound from frames.back() below are not used after this
                // point is reached again.
                frames.emplace_back(v, 0);
                break;
            case Value::Kind::object:
                w.begin_object();
                frames.emplace_back(v, 0);
                break;
        }
        // The next member of the innermost open container, closing those that are done.
        v = nullptr;
        // For [1,[]] this writes 1, then opens the inner array; on the next pass that one has no
        // members and is closed, the outer index equals its size, so the outer one is closed as
        // well, and v stays null to end the function.
        while (frames.size() > base) {
            auto& [container, next] = frames.back();
            if (const auto* a = container->as_array()) {
                if (next < a->size()) {
                    w.array_item(next == 0);
                    v = &(*a)[next++];
                    break;
                }
                // The flag tells the writer whether the container had members, since an empty one
                // may be laid out differently.
                w.end_array(next != 0);
            } else {
                const auto* o = container->as_object();
                if (next < o->size()) {
                    const auto& [key, item] = *(o->begin() + static_cast<std::ptrdiff_t>(next));
                    w.object_key(key, next == 0);
                    ++next;
                    v = &item;
                    break;
                }
                w.end_object(next != 0);
            }
            frames.pop_back();
        }
        if (v == nullptr) return;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading text

std::string TextReader::position_text(std::size_t index) const {
    // `index` counts the bytes consumed, and the column is the bytes since the last newline, so it
    // is 1 for the first byte of a line and counts bytes, not characters. It scans from the start,
    // which is affordable because it runs for an error.
    const std::string_view before(begin_, index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const auto line = 1 + std::count(begin_, begin_ + line_start, '\n');
    return fmt::format(" at line {} column {}", line, index - line_start);
}

// Reports the error at the bytes consumed so far, that is, at the last byte read. It returns false
// so that callers can write `return fail(...)`.
bool TextReader::fail(Code code) {
    error_ = std::string(code_text(code)) + position_text(static_cast<std::size_t>(cur_ - begin_));
    pending_ = false;
    return false;
}

bool TextReader::fail_peek(Code code) {
    const auto index = std::min(static_cast<std::size_t>(end_ - begin_),
                                static_cast<std::size_t>(cur_ - begin_) + 1);
    error_ = std::string(code_text(code)) + position_text(index);
    pending_ = false;
    return false;
}

// Stores an error that has no position yet. The position is added later by fix_position(), once
// the reader stands where the error should point; `pending_` makes sure that it is added a single
// time.
bool TextReader::custom(std::string text) {
    error_ = std::move(text);
    pending_ = true;
    return false;
}

void TextReader::fix_position() {
    if (!pending_) return;
    error_ += position_text(static_cast<std::size_t>(cur_ - begin_));
    pending_ = false;
}

// Checks the rest of a literal whose first letter the caller has consumed. A wrong letter is
// consumed before the error, so the position names it.
bool TextReader::parse_ident(std::string_view rest) {
    for (const char expected : rest) {
        if (cur_ == end_) return fail(Code::eof_value);
        if (*cur_++ != expected) return fail(Code::expected_ident);
    }
    return true;
}

bool TextReader::decode_hex_escape(std::uint16_t& out) {
    // With fewer than four bytes left the reader moves to the end, so that the error points there.
    if (end_ - cur_ < 4) {
        cur_ = end_;
        return fail(Code::eof_string);
    }
    int n = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(static_cast<unsigned char>(cur_[i]));
        ok = ok && h >= 0;
        // An invalid digit (-1) is masked to 15 to keep the shift on non-negative numbers; `ok`
        // remembers it. All four bytes are consumed before failing, so the position is behind the
        // whole escape.
        n = (n << 4) | (h & 0xF);
    }
    cur_ += 4;
    if (!ok) return fail(Code::invalid_escape);
    out = static_cast<std::uint16_t>(n);
    return true;
}

bool TextReader::parse_escape(std::string& scratch) {
    if (cur_ == end_) return fail(Code::eof_string);
    switch (*cur_++) {
        case '"':
            scratch += '"';
            return true;
        case '\\':
            scratch += '\\';
            return true;
        case '/':
            scratch += '/';
            return true;
        case 'b':
            scratch += '\b';
            return true;
        case 'f':
            scratch += '\f';
            return true;
        case 'n':
            scratch += '\n';
            return true;
        case 'r':
            scratch += '\r';
            return true;
        case 't':
            scratch += '\t';
            return true;
        case 'u':
            break;
        default:
            return fail(Code::invalid_escape);
    }
    std::uint16_t n;
    if (!decode_hex_escape(n)) return false;
    // A trailing surrogate with no leading one before it has no meaning of its own.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(Code::lone_leading_surrogate);
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(scratch, n);
        return true;
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    if (cur_ == end_) return fail(Code::eof_string);
    if (*cur_++ != '\\') return fail(Code::unexpected_end_of_hex_escape);
    if (cur_ == end_) return fail(Code::eof_string);
    if (*cur_++ != 'u') return fail(Code::unexpected_end_of_hex_escape);
    std::uint16_t n2;
    if (!decode_hex_escape(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(Code::lone_leading_surrogate);
    append_utf8(scratch, ((static_cast<std::uint32_t>(n - 0xD800) << 10) |
                          static_cast<std::uint32_t>(n2 - 0xDC00)) +
                             0x10000);
    return true;
}

// Reads a string whose opening quote has been consumed. Without escapes the answer is a view into
// the input; with escapes it is a view of scratch_, which the next string with an escape
// overwrites. Callers that need the text longer must copy it.
bool TextReader::parse_string(std::string_view& out) {
    const char* const raw = cur_;
    const char* start = cur_;
    bool copied = false;
    unsigned char high = 0;
    for (;;) {
        cur_ = scan_plain(cur_, end_, high);
        if (cur_ == end_) return fail(Code::eof_string);
        const char c = *cur_;
        if (c == '"') {
            if (copied) {
                scratch_.append(start, cur_);
                out = scratch_;
            } else {
                out = std::string_view(start, static_cast<std::size_t>(cur_ - start));
            }
            const char* const closing = cur_;
            ++cur_;
            // Checks the raw input once, and just when a non-ASCII byte was seen. Escapes are
            // plain ASCII and their decoded output is well formed, so a valid raw text means a
            // valid result. The quote is consumed first, which puts the error position behind it.
            if ((high & 0x80) && !valid_utf8(raw, closing)) {
                return fail(Code::invalid_unicode_code_point);
            }
            return true;
        }
        if (c == '\\') {
            if (!copied) {
                scratch_.clear();
                copied = true;
            }
            scratch_.append(start, cur_);
            ++cur_;
            if (!parse_escape(scratch_)) return false;
            // The next plain stretch begins behind the escape; the part before it is already in
            // scratch_.
            start = cur_;
            continue;
        }
        ++cur_;
        return fail(Code::control_character);
    }
}

bool TextReader::ignore_string() {
    const char* const raw = cur_;
    unsigned char high = 0;
    for (;;) {
        cur_ = scan_plain(cur_, end_, high);
        if (cur_ == end_) return fail(Code::eof_string);
        const char c = *cur_;
        if (c == '"') {
            const char* const closing = cur_;
            ++cur_;
            if ((high & 0x80) && !valid_utf8(raw, closing)) {
                return fail(Code::invalid_unicode_code_point);
            }
            return true;
        }
        if (c == '\\') {
            ++cur_;
            if (cur_ == end_) return fail(Code::eof_string);
            switch (*cur_++) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u': {
                    std::uint16_t ignored;
                    if (!decode_hex_escape(ignored)) return false;
                    break;
                }
                default:
                    return fail(Code::invalid_escape);
            }
            continue;
        }
        ++cur_;
        return fail(Code::control_character);
    }
}

namespace {
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
// Whether significand * 10 + digit would exceed 18446744073709551615. With 1844674407370955161 as
// significand a next digit of 5 still fits and 6 does not. The test is made before multiplying, as
// unsigned arithmetic would wrap silently.
constexpr bool u64_overflows(std::uint64_t significand, int digit) {
    return significand >= u64_max / 10 &&
           (significand > u64_max / 10 || static_cast<std::uint64_t>(digit) > u64_max % 10);
}
}  // namespace

// Reads a number whose minus sign, if any, was consumed by the caller and is passed as `positive`.
// Integers that fit keep their exact value; a fraction, an exponent or too many digits make it
// floating.
bool TextReader::parse_number(bool positive, Number& out) {
    if (cur_ == end_) return fail(Code::eof_value);
    // Set behind the sign: f64_from_parts() converts the text from here to cur_ and applies the
    // sign itself.
    number_start_ = cur_;
    const char first = *cur_++;
    std::uint64_t significand = 0;
    if (first == '0') {
        // JSON allows no leading zeros, so 01 is an error while 0, 0.5 and 0e1 go on below.
        if (is_digit(peek())) return fail_peek(Code::invalid_number);
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        for (;;) {
            const int c = peek();
            if (!is_digit(c)) break;
            const int digit = c - '0';
            if (u64_overflows(significand, digit)) {
                out.kind = Number::Kind::floating;
                // The digit that didn't fit is not consumed, so parse_long_integer() counts it as
                // its first.
                return parse_long_integer(positive, significand, out.f);
            }
            ++cur_;
            significand = significand * 10 + static_cast<std::uint64_t>(digit);
        }
    } else {
        return fail(Code::invalid_number);
    }
    const int c = peek();
    if (c == '.') {
        out.kind = Number::Kind::floating;
        return parse_decimal(positive, significand, 0, out.f);
    }
    if (c == 'e' || c == 'E') {
        out.kind = Number::Kind::floating;
        return parse_exponent(positive, significand, 0, out.f);
    }
    if (positive) {
        out.kind = Number::Kind::unsigned_integer;
        out.u = significand;
        return true;
    }
    // Negates in unsigned arithmetic, which has no overflow. 5 becomes -5, and 9223372036854775808
    // becomes exactly the smallest int64. For 0 or anything larger the result is not negative, and
    // the number becomes floating below.
    const auto negated = static_cast<std::int64_t>(~significand + 1);
    if (negated >= 0) {
        // -0, or below the signed range: floating point.
        out.kind = Number::Kind::floating;
        out.f = -static_cast<double>(significand);
    } else {
        out.kind = Number::Kind::signed_integer;
        out.i = negated;
    }
    return true;
}

// Goes through the integer digits that no longer fit, raising the exponent by one for each.
// 18446744073709551616 arrives with significand 1844674407370955161 and leaves with exponent 1.
// The count stops at the largest int instead of overflowing.
bool TextReader::parse_long_integer(bool positive, std::uint64_t significand, double& out) {
    int exponent = 0;
    for (;;) {
        const int c = peek();
        if (is_digit(c)) {
            ++cur_;
            if (exponent < std::numeric_limits<int>::max()) ++exponent;
        } else if (c == '.') {
            return parse_decimal(positive, significand, exponent, out);
        } else if (c == 'e' || c == 'E') {
            return parse_exponent(positive, significand, exponent, out);
        } else {
            return f64_from_parts(positive, significand, exponent, out);
        }
    }
}

bool TextReader::parse_decimal(bool positive, std::uint64_t significand, int exponent,
                               double& out) {
    ++cur_;  // '.'
    int after_point = 0;
    for (;;) {
        const int c = peek();
        if (!is_digit(c)) break;
        const int digit = c - '0';
        // after_point is minus the number of fraction digits taken into the significand, so 1.25
        // ends as 125 with -2. Digits skipped here change neither, but they are consumed and so
        // still take part in the final conversion.
        if (u64_overflows(significand, digit)) {
            // Further digits cannot change the double: skip them.
            while (is_digit(peek())) ++cur_;
            const int e = peek();
            if (e == 'e' || e == 'E') {
                return parse_exponent(positive, significand, exponent + after_point, out);
            }
            return f64_from_parts(positive, significand, exponent + after_point, out);
        }
        ++cur_;
        significand = significand * 10 + static_cast<std::uint64_t>(digit);
        --after_point;
    }
    // A point must be followed by a digit: "1." at the end of the input reports an end of file,
    // "1.x" an invalid number.
    if (after_point == 0) {
        return fail_peek(cur_ != end_ ? Code::invalid_number : Code::eof_value);
    }
    const int e = peek();
    if (e == 'e' || e == 'E') {
        return parse_exponent(positive, significand, exponent + after_point, out);
    }
    return f64_from_parts(positive, significand, exponent + after_point, out);
}

bool TextReader::parse_exponent(bool positive, std::uint64_t significand, int starting,
                                double& out) {
    ++cur_;  // 'e' or 'E'
    bool positive_exponent = true;
    if (peek() == '+') {
        ++cur_;
    } else if (peek() == '-') {
        ++cur_;
        positive_exponent = false;
    }
    if (cur_ == end_) return fail(Code::eof_value);
    const char first = *cur_++;
    if (!is_digit(first)) return fail(Code::invalid_number);
    int exponent = first - '0';
    constexpr int int_max = std::numeric_limits<int>::max();
    for (;;) {
        const int c = peek();
        if (!is_digit(c)) break;
        ++cur_;
        const int digit = c - '0';
        // The same test as u64_overflows, for int: with 214748364 so far, a next digit of 7 fits
        // and 8 does not.
        if (exponent >= int_max / 10 && (exponent > int_max / 10 || digit > int_max % 10)) {
            // An exponent this large: zero, or out of range unless it shrinks the number.
            if (significand != 0 && positive_exponent) return fail(Code::number_out_of_range);
            while (is_digit(peek())) ++cur_;
            out = positive ? 0.0 : -0.0;
            return true;
        }
        exponent = exponent * 10 + digit;
    }
    // Added as long long because both parts can be near the limits of int; the clamp then brings
    // the sum back into range. Just its sign is used to tell overflow from underflow, and clamping
    // keeps that.
    const long long sum = positive_exponent ? static_cast<long long>(starting) + exponent
                                            : static_cast<long long>(starting) - exponent;
    const int final_exponent = static_cast<int>(std::clamp<long long>(
        sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return f64_from_parts(positive, significand, final_exponent, out);
}

bool TextReader::f64_from_parts(bool positive, std::uint64_t significand, int exponent,
                                double& out) {
    // The digits read so far fix the grammar; the conversion of the whole text, with correct
    // rounding however many digits it has, is the library's. `significand` (the first 19 or so
    // digits) and `exponent` tell an overflow from an underflow: the number is about
    // significand * 10^exponent with significand below 2^64.
    double f = 0;
    const auto converted = std::from_chars(number_start_, cur_, f);
    if (converted.ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small alike. 1e400 has exponent 400 and fails;
        // 1e-400 has a negative exponent and becomes zero, keeping its sign through the line that
        // sets `out`.
        if (significand != 0 && exponent > 0) return fail(Code::number_out_of_range);
        f = 0;
    } else if (converted.ec != std::errc{} || converted.ptr != cur_) {
        return fail(Code::invalid_number);
    }
    out = positive ? f : -f;
    return true;
}

// Checks the grammar of a number without computing it, so 1e999 passes here although
// parse_number() reports it as out of range. The caller has consumed a minus sign but no digit.
bool TextReader::ignore_number() {
    const char first = cur_ != end_ ? *cur_ : '\0';
    if (cur_ != end_) ++cur_;
    if (first == '0') {
        if (is_digit(peek())) return fail_peek(Code::invalid_number);
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek())) ++cur_;
    } else {
        return fail(Code::invalid_number);
    }
    if (peek() == '.') {
        ++cur_;
        bool digits = false;
        while (is_digit(peek())) {
            ++cur_;
            digits = true;
        }
        if (!digits) return fail_peek(Code::invalid_number);
    }
    if (peek() == 'e' || peek() == 'E') {
        ++cur_;
        if (peek() == '+' || peek() == '-') ++cur_;
        const char d = cur_ != end_ ? *cur_ : '\0';
        if (cur_ != end_) ++cur_;
        if (!is_digit(d)) return fail(Code::invalid_number);
        while (is_digit(peek())) ++cur_;
    }
    return true;
}

bool TextReader::ignore_value() {
    // Iterative, with the open containers kept as a string of '[' and '{': a skipped value may
    // nest deeper than the limit for values that are read.
    std::string frames;
    // Each round skips one scalar or opens one container, then closes what is finished and stops
    // in front of the next value. For [1,{"a":2}] the rounds handle [, 1, {, and 2, after which
    // both containers close.
    for (;;) {
        const int c = skip_ws();
        bool opened = false;
        switch (c) {
            case -1:
                return fail_peek(Code::eof_value);
            case 'n':
                ++cur_;
                if (!parse_ident("ull")) return false;
                break;
            case 't':
                ++cur_;
                if (!parse_ident("rue")) return false;
                break;
            case 'f':
                ++cur_;
                if (!parse_ident("alse")) return false;
                break;
            case '-':
                ++cur_;
                if (!ignore_number()) return false;
                break;
            case '"':
                ++cur_;
                if (!ignore_string()) return false;
                break;
            case '[':
            case '{':
                ++cur_;
                frames += static_cast<char>(c);
                opened = true;
                break;
            default:
                if (is_digit(c)) {
                    if (!ignore_number()) return false;
                    break;
                }
                return fail_peek(Code::expected_value);
        }
        // Nothing is open, so the value just skipped was the whole one.
        if (frames.empty()) return true;
        // After a value: close finished containers, then expect the next element or member.
        bool accept_comma = !opened;
        for (;;) {
            // frames is not empty here: the outer check and the one after pop_back() both return
            // when it is.
            const char frame = frames.back();
            const int d = skip_ws();
            if (d < 0) return fail_peek(frame == '[' ? Code::eof_list : Code::eof_object);
            if (d == ',' && accept_comma) {
                ++cur_;
                break;
            }
            // The closing bracket must match the innermost container, so [} isn't accepted. A
            // closed container is itself a finished value, hence a comma may follow it.
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                ++cur_;
                frames.pop_back();
                if (frames.empty()) return true;
                accept_comma = true;
                continue;
            }
            if (accept_comma) {
                return fail_peek(frame == '[' ? Code::expected_list_comma_or_end
                                              : Code::expected_object_comma_or_end);
            }
            // Reached directly after an opening bracket, with something other than its closing
            // one: the first element or key follows with no comma before it.
            break;
        }
        // In an object, the key and colon are skipped here, so the next round starts at the
        // member's value, just as it starts at an element in an array.
        if (frames.back() == '{') {
            const int k = skip_ws();
            if (k < 0) return fail_peek(Code::eof_object);
            if (k != '"') return fail_peek(Code::key_must_be_a_string);
            ++cur_;
            if (!ignore_string()) return false;
            const int colon = skip_ws();
            if (colon < 0) return fail_peek(Code::eof_object);
            if (colon != ':') return fail_peek(Code::expected_colon);
            ++cur_;
        }
    }
}

bool TextReader::parse_object_colon() {
    const int c = skip_ws();
    if (c == ':') {
        ++cur_;
        return true;
    }
    return fail_peek(c < 0 ? Code::eof_object : Code::expected_colon);
}

bool TextReader::peek_invalid_type(std::string_view expected) {
    std::string found;
    const int c = peek();
    switch (c) {
        case 'n':
            ++cur_;
            if (!parse_ident("ull")) return false;
            found = "null";
            break;
        case 't':
            ++cur_;
            if (!parse_ident("rue")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            ++cur_;
            if (!parse_ident("alse")) return false;
            found = "boolean `false`";
            break;
        case '"': {
            ++cur_;
            std::string_view s;
            if (!parse_string(s)) return false;
            found = describe_string(s);
            break;
        }
        // Containers are named but not consumed, so the position lies before the opening bracket.
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default: {
            if (c != '-' && !is_digit(c)) return fail_peek(Code::expected_value);
            if (c == '-') ++cur_;
            Number n;
            if (!parse_number(c != '-', n)) return false;
            found = describe_number(n);
        }
    }
    custom(invalid_type(found, expected));
    fix_position();
    return false;
}

// Consumes the closing bracket, which seq_has_next() leaves in place. It also serves a caller that
// stopped before the end of the list: remaining elements are then reported as trailing characters.
bool TextReader::end_seq() {
    const int c = skip_ws();
    if (c == ']') {
        ++cur_;
        return true;
    }
    if (c == ',') {
        ++cur_;
        return fail_peek(skip_ws() == ']' ? Code::trailing_comma : Code::trailing_characters);
    }
    return fail_peek(c < 0 ? Code::eof_list : Code::trailing_characters);
}

bool TextReader::end_map() {
    const int c = skip_ws();
    if (c == '}') {
        ++cur_;
        return true;
    }
    if (c == ',') return fail_peek(Code::trailing_comma);
    return fail_peek(c < 0 ? Code::eof_object : Code::trailing_characters);
}

// Acts just on an error from custom() that still lacks its position. It first steps over the
// closing bracket, or over a comma and the blanks behind it, so the position reported is where the
// reader then stands. Errors that have their position are left alone.
void TextReader::end_seq_after_failure() {
    if (!pending_) return;
    const int c = skip_ws();
    if (c == ']') {
        ++cur_;
    } else if (c == ',') {
        ++cur_;
        skip_ws();
    }
    fix_position();
}

void TextReader::end_map_after_failure() {
    if (!pending_) return;
    if (skip_ws() == '}') ++cur_;
    fix_position();
}

bool TextReader::end() {
    if (skip_ws() >= 0) return fail_peek(Code::trailing_characters);
    return true;
}

// Moves to the next element. On Step::item the reader stands before the element with the comma
// consumed; on Step::end the closing bracket is still there for end_seq(). `first` must start as
// true for each list, as no comma is expected before its first element.
Step TextReader::seq_has_next(bool& first) {
    const int c = skip_ws();
    if (c < 0) {
        fail_peek(Code::eof_list);
        return Step::error;
    }
    if (c == ']') return Step::end;
    if (first) {
        first = false;
        return Step::item;
    }
    if (c != ',') {
        fail_peek(Code::expected_list_comma_or_end);
        return Step::error;
    }
    ++cur_;
    const int d = skip_ws();
    // Looking past the comma is what makes [1,] a trailing comma and not a missing value.
    if (d == ']') {
        fail_peek(Code::trailing_comma);
        return Step::error;
    }
    if (d < 0) {
        fail_peek(Code::eof_value);
        return Step::error;
    }
    return Step::item;
}

// The counterpart of seq_has_next() for objects, which also reads the key. The colon is left for
// parse_object_colon(), and the closing brace for end_map(). `key` may view scratch_, so it must
// be copied before the value is read if it is needed later.
Step TextReader::map_next_key(bool& first, std::string_view& key) {
    int c = skip_ws();
    if (c == '}') return Step::end;
    if (c < 0) {
        fail_peek(Code::eof_object);
        return Step::error;
    }
    // A comma before the first key is not consumed here; it falls through to the last check and is
    // reported as a key that is not a string.
    if (c == ',' && !first) {
        ++cur_;
        c = skip_ws();
    } else if (first) {
        first = false;
    } else {
        fail_peek(Code::expected_object_comma_or_end);
        return Step::error;
    }
    if (c == '"') {
        ++cur_;
        return parse_string(key) ? Step::item : Step::error;
    }
    fail_peek(c == '}' ? Code::trailing_comma
                       : (c < 0 ? Code::eof_value : Code::key_must_be_a_string));
    return Step::error;
}

bool TextReader::read_bool(bool& out) {
    const int c = skip_ws();
    if (c == 't') {
        ++cur_;
        // Set before the remaining letters are checked, so `out` means something only when the
        // call answers true.
        out = true;
        return parse_ident("rue");
    }
    if (c == 'f') {
        ++cur_;
        out = false;
        return parse_ident("alse");
    }
    if (c < 0) return fail_peek(Code::eof_value);
    return peek_invalid_type("a boolean");
}

bool TextReader::read_number(Number& out, std::string_view expected) {
    const int c = skip_ws();
    if (c == '-') {
        ++cur_;
        return parse_number(false, out);
    }
    if (is_digit(c)) return parse_number(true, out);
    if (c < 0) return fail_peek(Code::eof_value);
    return peek_invalid_type(expected);
}

bool TextReader::read_string(std::string_view& out, std::string_view expected) {
    const int c = skip_ws();
    if (c == '"') {
        ++cur_;
        return parse_string(out);
    }
    if (c < 0) return fail_peek(Code::eof_value);
    return peek_invalid_type(expected);
}

// Reads a value of any kind, recursing through read_array() and read_object() for containers.
// enter() can refuse a container, which bounds that recursion, and leave() undoes it once the
// members are read.
bool TextReader::read_value(Value& out) {
    const int c = skip_ws();
    switch (c) {
        case -1:
            return fail_peek(Code::eof_value);
        case 'n':
            ++cur_;
            out = Value();
            return parse_ident("ull");
        case 't':
            ++cur_;
            out = Value(true);
            return parse_ident("rue");
        case 'f':
            ++cur_;
            out = Value(false);
            return parse_ident("alse");
        case '"': {
            ++cur_;
            std::string_view s;
            if (!parse_string(s)) return false;
            // Value makes its own string from the view, which may point into scratch_.
            out = Value(s);
            return true;
        }
        case '[':
            if (!enter()) return false;
            ++cur_;
            if (!read_array(out)) return false;
            leave();
            return end_seq();
        case '{':
            if (!enter()) return false;
            ++cur_;
            if (!read_object(out)) return false;
            leave();
            return end_map();
        default:
            break;
    }
    if (c != '-' && !is_digit(c)) return fail_peek(Code::expected_value);
    if (c == '-') ++cur_;
    Number n;
    if (!parse_number(c != '-', n)) return false;
    switch (n.kind) {
        case Number::Kind::unsigned_integer:
            out = Value(n.u);
            break;
        case Number::Kind::signed_integer:
            out = Value(n.i);
            break;
        case Number::Kind::floating:
            out = Value(n.f);
            break;
    }
    return true;
}

bool TextReader::read_array(Value& out) {
    // Elements gather on the reader's stack and move into an array of their exact size at the
    // end.
    const std::size_t base = items_.size();
    bool first = true;
    for (;;) {
        const Step s = seq_has_next(first);
        if (s == Step::error) break;
        if (s == Step::end) {
            Value::Array items;
            items_.take(base, items);
            out = Value(std::move(items));
            return true;
        }
        Value item;
        if (!read_value(item)) break;
        items_.push(std::move(item));
    }
    // Removes the elements gathered before the error, so the stack is back at the height it had on
    // entry.
    items_.drop(base);
    return false;
}

bool TextReader::read_object(Value& out) {
    // Members gather the way elements do in read_array(), on a stack shared by nested objects.
    const std::size_t base = members_.size();
    bool first = true;
    std::string_view key;
    for (;;) {
        const Step s = map_next_key(first, key);
        if (s == Step::error) break;
        if (s == Step::end) {
            // The members move into an object of their exact size, made in one allocation.
            Value object(Value::Object::make(members_.size() - base));
            members_.take_each(base, [&](Value::Object::value_type&& member) {
                object.o_->append(std::move(member));
            });
            // Members were appended in the order of the text. This sorts them by key and settles
            // repeated keys, so {"b":1,"a":2,"b":3} becomes a:2, b:3.
            object.o_->normalize();
            out = std::move(object);
            return true;
        }
        // The key is copied now because reading the value may overwrite scratch_, which `key` can
        // point into.
        std::string k(key);
        Value v;
        if (!parse_object_colon() || !read_value(v)) break;
        members_.push({std::move(k), std::move(v)});
    }
    members_.drop(base);
    return false;
}

}  // namespace detail
}  // namespace json
