#pragma once
// The JSON record layer: every file and protocol record of the app is declared once, next to
// its struct, and read and written by one rule (serde's, whose messages the files were defined
// with):
//
// - an object's members are matched to fields by exact key, unknown members are skipped, a
//   field given twice fails with "duplicate field `x`", a missing field takes the value of the
//   record's default (or fails with "missing field `x`" when declared required);
// - an array fills the fields in declaration order;
// - anything else fails with "invalid type: ..., expected struct X".
//
// Writing gives an object with the keys in declaration order, minus the fields whose skip rule
// holds and those declared read-only.
//
// A record is declared in its header (in the record's own namespace, so that lookup finds it)
// and its fields are listed once, in its .cpp (see base/json_record.hpp):
//
//   // calendar.hpp
//   struct Calendar {
//     bool remind = true;
//     std::uint32_t lead_minutes = 1;
//     std::vector<std::string> excluded;
//   };
//   const base::json::Record<Calendar>& json_record(base::json::For<Calendar>);
//
//   // calendar.cpp
//   const base::json::Record<Calendar>& json_record(base::json::For<Calendar>) {
//     using base::json::field;
//     static const auto record = base::json::record<Calendar>("Calendar",
//         field("remind", &Calendar::remind),
//         field("lead_minutes", &Calendar::lead_minutes),
//         field("excluded", &Calendar::excluded).skip_if_empty());
//     return record;
//   }
//
//   auto calendar = BASE_TRY(base::json::read_text<Calendar>(text));
//   std::string out = BASE_TRY(base::json::write_text(calendar));
//
// The fields are read and written by one loop over that table (json_record.cpp), with one
// reader and writer per member type: code that reads or writes a record only calls it. Word
// sets (enums of unit variants) declare `json_words` (base/json_fwd.hpp), unions `json_union`,
// and a type with its own reading rule declares `json_read` / `json_write` (see below).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/json_tree.hpp"

namespace base::json {

// Reading and writing of the built-in forms (bool, integers, floats, strings, Value,
// std::optional, std::vector, std::map with string keys). Specialise it, or declare the ADL
// hooks above, for a form of your own.
template <class T>
struct Codec;

// --- Entry points ---------------------------------------------------------------------------

template <class T>
Result<T> read(const Node& node);
template <class T>
Result<Value> write_value(const T& value);

// Reads T from JSON text; errors carry the line and column and the path.
template <class T>
Result<T> read_text(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return std::unexpected(std::move(tree).error());
  return read<T>(*tree);
}

// Reads T from a parsed value; errors carry the path (no position). Members the value holds
// twice cannot be seen here: the value keeps one of them.
template <class T>
Result<T> read_value(const Value& value) {
  auto tree = tree_of(value);
  if (!tree) return std::unexpected(std::move(tree).error());
  return read<T>(*tree);
}

template <class T>
Result<std::string> write_text(const T& value, Style style = Style::pretty) {
  auto json = write_value(value);
  if (!json) return std::unexpected(std::move(json).error());
  return to_text(*json, style);
}

// --- Records and unions, as their .cpp files built them ----------------------------------------

namespace detail {

// One field of a record with its member's type erased: where the member lies in the record (its
// offset, which is what a data member pointer holds) and the functions that read, write and skip
// it. `read`, `write` and `skip` are shared by every field of one member type, and call the
// field's own functions (kept erased in `reader`, `writer`, `skip_test`) where it has them.
struct FieldSpec {
  std::string_view key;
  std::string_view alias_key;  // a second name accepted on reading
  bool is_required = false;
  bool is_written = true;
  bool is_flattened = false;  // the member's own fields stand in the record's object
  std::ptrdiff_t offset = 0;
  Result<void> (*read)(const FieldSpec&, const Node&, void* member) = nullptr;
  Result<Value> (*write)(const FieldSpec&, const void* member) = nullptr;
  bool (*skip)(const FieldSpec&, const void* member) = nullptr;
  void (*reader)() = nullptr;
  void (*writer)() = nullptr;
  void (*skip_test)() = nullptr;
};

struct RecordTable {
  std::string_view name;
  std::vector<FieldSpec> fields;
  // What a type error names before the name: "struct", "struct variant" (a variant of a tagged
  // union), "tuple struct" (read from arrays of exactly its fields and written as one).
  std::string_view form = "struct";
  bool is_tuple = false;
  // No two own fields share a key and none is flattened: writing appends each member without
  // looking for an earlier one of the same key.
  bool keys_distinct = false;
};

// What a record keeps besides its table, with the record's type erased, so that copying and
// destroying a Record<T> is the same code for every T.
class RecordBase {
 public:
  const RecordTable& table() const { return table_; }

 protected:
  using Erased = void (*)();
  RecordBase(RecordTable table, Erased reader);
  RecordBase(const RecordBase&);
  RecordBase& operator=(const RecordBase&);
  ~RecordBase();

  RecordTable table_;
  Erased read_ = nullptr;
  Erased make_default_ = nullptr;
};

// The record rule over a table. `out` is the record to fill, made from its default; it holds a
// partial result when reading fails.
Result<void> read_record(const RecordTable& table, const Node& node, void* out);
Result<Value> write_record(const RecordTable& table, const void* value);

// One alternative of a union: `read` emplaces it into a std::optional of the union on success,
// `write` writes it from the union that holds it.
struct Alternative {
  Result<void> (*read)(const Node&, void* out) = nullptr;
  Result<Value> (*write)(const void* value) = nullptr;
};

struct UnionTable {
  std::string_view name;
  std::string_view tag;                // empty: untagged
  std::vector<std::string_view> words;  // tagged: the tag word of each alternative, in order
  std::vector<Alternative> alternatives;
};

// Untagged: the first alternative that reads wins; none: "data did not match any variant of
// untagged enum X". Tagged: an object whose member `tag` names the alternative, which is read
// from the same object.
Result<void> read_union(const UnionTable& table, const Node& node, void* out);
// Alternative `index` read from `node`, its error unchanged.
Result<void> read_alternative(const UnionTable& table, std::size_t index, const Node& node, void* out);
// The held alternative as written by itself (untagged) or with the tag first (tagged).
Result<Value> write_union(const UnionTable& table, std::size_t index, const void* value);

template <class... A>
std::variant<A...> variant_of(const std::variant<A...>&);
template <class T>
using VariantOf = decltype(variant_of(std::declval<const T&>()));

}  // namespace detail

template <class T>
class Record : public detail::RecordBase {
 public:
  using Reader = Result<T> (*)(const Record&, const Node&);

  Record(detail::RecordTable table, Reader reader)
      : RecordBase(std::move(table), reinterpret_cast<Erased>(reader)) {}

  Result<T> read(const Node& node) const { return reinterpret_cast<Reader>(read_)(*this, node); }
  Result<Value> write(const T& value) const { return detail::write_record(table_, &value); }

  // The record whose values missing members take, when it is not T{}.
  Record with_default(T (*make)()) const {
    Record out = *this;
    out.make_default_ = reinterpret_cast<Erased>(make);
    return out;
  }

  T make_default() const { return make_default_ ? reinterpret_cast<T (*)()>(make_default_)() : T{}; }
};

// A union is a type derived from std::variant (or a variant itself) with a `json_union`
// declaration.
template <class T>
class Union {
 public:
  using Reader = Result<T> (*)(const Union&, std::optional<std::size_t> index, const Node&);

  Union(detail::UnionTable table, Reader reader) : table_(std::move(table)), read_(reader) {}

  Result<T> read(const Node& node) const { return read_(*this, std::nullopt, node); }
  // The alternative at `index`, for a reader that chose it by a rule of its own.
  Result<T> read_alternative(std::size_t index, const Node& node) const { return read_(*this, index, node); }
  Result<Value> write(const T& value) const {
    return detail::write_union(table_, static_cast<const detail::VariantOf<T>&>(value).index(), &value);
  }

  std::string_view name() const { return table_.name; }
  std::string_view tag() const { return table_.tag; }
  std::span<const std::string_view> words() const { return table_.words; }
  const detail::UnionTable& table() const { return table_; }

 private:
  detail::UnionTable table_;
  Reader read_;
};

// --- Error texts shared with custom readers -------------------------------------------------

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" after "expected ".
std::string expected_one_of(std::span<const std::string_view> words);
// "unknown variant `x`, expected ..." at `at`.
Error unknown_variant(const Node& at, std::string_view word, std::span<const std::string_view> words);
// "duplicate field `key`" at the repeated member's key.
Error duplicate_field(const Member& repeated, std::string_view key);
// "missing field `key`" at the end of `record`.
Error missing_field(const Node& record, std::string_view key);

namespace detail {

// The index of the word a word-set value names, by serde's enum rules.
Result<std::size_t> read_word(const Node& node, std::span<const std::string_view> words);
Result<Value> write_word(std::string_view word);
Error invalid_length(const Node& array, std::size_t got, std::string_view expected);
// An array longer than the record it fills.
Error trailing_elements(const Node& array, std::size_t fields);
// An error from inside a union's alternative, reported at the union's value.
Error union_error(const Node& at, const Error& inner);

template <class T>
concept CustomRead = requires(const Node& n) {
  { json_read(For<T>{}, n) } -> std::same_as<Result<T>>;
};
template <class T>
concept CustomWrite = requires(const T& v) {
  { json_write(For<T>{}, v) } -> std::same_as<Result<Value>>;
};
template <class T>
concept DeclaredRecord = requires { json_record(For<T>{}); };
template <class T>
concept DeclaredWords = requires { json_words(For<T>{}); };
template <class T>
concept DeclaredUnion = requires { json_union(For<T>{}); };

// Whether T has a reading and writing rule of its own, so that a field with a custom reader and
// writer may hold a type without one.
template <class T>
concept Readable = CustomRead<T> || DeclaredRecord<T> || DeclaredWords<T> || DeclaredUnion<T> ||
                   requires(const Node& n) { Codec<T>::read(n); };
template <class T>
concept Writable = CustomWrite<T> || DeclaredRecord<T> || DeclaredWords<T> || DeclaredUnion<T> ||
                   requires(const T& v) { Codec<T>::write(v); };

template <class T, std::size_t N>
Result<T> read_words(const Words<T, N>& decl, const Node& node) {
  auto index = read_word(node, decl.list);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<T>(*index);
}

}  // namespace detail

template <class T>
Result<T> read(const Node& node) {
  if constexpr (detail::CustomRead<T>) {
    return json_read(For<T>{}, node);
  } else if constexpr (detail::DeclaredRecord<T>) {
    return json_record(For<T>{}).read(node);
  } else if constexpr (detail::DeclaredWords<T>) {
    return detail::read_words(json_words(For<T>{}), node);
  } else if constexpr (detail::DeclaredUnion<T>) {
    return json_union(For<T>{}).read(node);
  } else {
    return Codec<T>::read(node);
  }
}

template <class T>
Result<Value> write_value(const T& value) {
  if constexpr (detail::CustomWrite<T>) {
    return json_write(For<T>{}, value);
  } else if constexpr (detail::DeclaredRecord<T>) {
    return json_record(For<T>{}).write(value);
  } else if constexpr (detail::DeclaredWords<T>) {
    return detail::write_word(json_words(For<T>{}).word(value));
  } else if constexpr (detail::DeclaredUnion<T>) {
    return json_union(For<T>{}).write(value);
  } else {
    return Codec<T>::write(value);
  }
}

// --- Built-in forms -------------------------------------------------------------------------
// The scalar forms are read and written out of line (json.cpp), so that a record's .cpp holds
// calls to them, not their bodies.

template <>
struct Codec<bool> {
  static Result<bool> read(const Node& node);
  static Result<Value> write(bool value);
};

namespace detail {
// "u8", "i64" ...
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
// The integer a number node holds, range-checked as serde does.
Result<std::int64_t> read_signed(const Node& node, std::int64_t min, std::int64_t max,
                                 std::string_view name);
Result<std::uint64_t> read_unsigned(const Node& node, std::uint64_t max, std::string_view name);
Result<double> read_number(const Node& node, std::string_view name);
// A Value holds every signed integer as an int64 and every unsigned one as a uint64.
Result<Value> write_signed(std::int64_t value);
Result<Value> write_unsigned(std::uint64_t value);
Result<Value> write_null();
// Appends `item` to the array `out`, or sets the member `key` of the object `out` (in its
// place when it is there already).
void append(Value& out, Value&& item);
void set_member(Value& out, const std::string& key, Value&& item);
Value empty_array();
Value empty_object();
}  // namespace detail

template <std::integral I>
  requires(!std::same_as<I, bool>)
struct Codec<I> {
  static Result<I> read(const Node& node) {
    constexpr auto name = detail::integer_name<I>();
    if constexpr (std::is_signed_v<I>) {
      auto got = detail::read_signed(node, std::numeric_limits<I>::min(),
                                     std::numeric_limits<I>::max(), name);
      if (!got) return std::unexpected(std::move(got).error());
      return static_cast<I>(*got);
    } else {
      auto got = detail::read_unsigned(node, std::numeric_limits<I>::max(), name);
      if (!got) return std::unexpected(std::move(got).error());
      return static_cast<I>(*got);
    }
  }
  static Result<Value> write(I value) {
    if constexpr (std::is_signed_v<I>) {
      return detail::write_signed(value);
    } else {
      return detail::write_unsigned(value);
    }
  }
};

template <>
struct Codec<float> {
  static Result<float> read(const Node& node);
  static Result<Value> write(float value);
};

template <>
struct Codec<double> {
  static Result<double> read(const Node& node);
  static Result<Value> write(double value);
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Node& node);
  static Result<Value> write(const std::string& value);
};

// Any JSON, kept as it is.
template <>
struct Codec<Value> {
  static Result<Value> read(const Node& node);
  static Result<Value> write(const Value& value);
};

// null (and a missing member) is none.
template <class U>
struct Codec<std::optional<U>> {
  static Result<std::optional<U>> read(const Node& node) {
    if (node.is_null()) return std::optional<U>();
    auto got = json::read<U>(node);
    if (!got) return std::unexpected(std::move(got).error());
    return std::optional<U>(std::move(*got));
  }
  static Result<Value> write(const std::optional<U>& value) {
    if (!value) return detail::write_null();
    return write_value<U>(*value);
  }
};

// Raw JSON that may be absent: a present null stays a present null (unlike other optionals),
// so that it is written back as it was read.
template <>
struct Codec<std::optional<Value>> {
  static Result<std::optional<Value>> read(const Node& node);
  static Result<Value> write(const std::optional<Value>& value);
};

template <class U>
struct Codec<std::vector<U>> {
  static Result<std::vector<U>> read(const Node& node) {
    if (!node.is_array()) return std::unexpected(node.invalid_type("a sequence"));
    std::vector<U> out;
    out.reserve(node.items().size());
    std::size_t i = 0;
    for (const Node& item : node.items()) {
      auto got = json::read<U>(item);
      if (!got) return std::unexpected(std::move(got).error().within(Segment::of_index(i)));
      out.push_back(std::move(*got));
      ++i;
    }
    return out;
  }
  static Result<Value> write(const std::vector<U>& value) {
    Value out = detail::empty_array();
    for (const U& item : value) {
      auto got = write_value<U>(item);
      if (!got) return got;
      detail::append(out, std::move(*got));
    }
    return out;
  }
};

// Exactly N values (serde's [T; N]): fewer fail with "invalid length 2, expected an array of
// length 3", more with "trailing characters".
template <class U, std::size_t N>
struct Codec<std::array<U, N>> {
  static Result<std::array<U, N>> read(const Node& node) {
    static const std::string expected = "an array of length " + std::to_string(N);
    if (!node.is_array()) return std::unexpected(node.invalid_type(expected));
    auto items = node.items();
    if (items.size() < N) return std::unexpected(detail::invalid_length(node, items.size(), expected));
    if (items.size() > N) return std::unexpected(detail::trailing_elements(node, N));
    std::array<U, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto got = json::read<U>(items[i]);
      if (!got) return std::unexpected(std::move(got).error().within(Segment::of_index(i)));
      out[i] = std::move(*got);
    }
    return out;
  }
  static Result<Value> write(const std::array<U, N>& value) {
    Value out = detail::empty_array();
    for (const U& item : value) {
      auto got = write_value<U>(item);
      if (!got) return got;
      detail::append(out, std::move(*got));
    }
    return out;
  }
};

// Ordered by the bytes of the keys; a key repeated in one object keeps its last value.
template <class U, class Compare>
struct Codec<std::map<std::string, U, Compare>> {
  using Map = std::map<std::string, U, Compare>;
  static Result<Map> read(const Node& node) {
    if (!node.is_object()) return std::unexpected(node.invalid_type("a map"));
    Map out;
    for (const Member& member : node.members()) {
      auto got = json::read<U>(member.value);
      if (!got) return std::unexpected(std::move(got).error().within(Segment::of_key(member.key)));
      out.insert_or_assign(member.key, std::move(*got));
    }
    return out;
  }
  static Result<Value> write(const Map& value) {
    Value out = detail::empty_object();
    for (const auto& [key, item] : value) {
      auto got = write_value<U>(item);
      if (!got) return got;
      detail::set_member(out, key, std::move(*got));
    }
    return out;
  }
};

}  // namespace base::json
