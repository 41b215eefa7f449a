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
// Declaring a record (in the record's own namespace, so that lookup finds it):
//
//   struct Calendar {
//     bool remind = true;
//     std::uint32_t lead_minutes = 1;
//     std::vector<std::string> excluded;
//   };
//   constexpr auto json_record(base::json::For<Calendar>) {
//     using base::json::field;
//     return base::json::record<Calendar>("Calendar",
//         field("remind", &Calendar::remind),
//         field("lead_minutes", &Calendar::lead_minutes),
//         field("excluded", &Calendar::excluded).skip_if_empty());
//   }
//
//   auto calendar = BASE_TRY(base::json::read_text<Calendar>(text));
//   std::string out = BASE_TRY(base::json::write_text(calendar));
//
// Word sets (enums of unit variants) declare `json_words`, unions `json_union`, and a type with
// its own reading rule declares `json_read` / `json_write` (see below).

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_tree.hpp"

namespace base::json {

// The tag through which the declarations of a type are found: `json_record(For<T>)`,
// `json_words(For<T>)`, `json_union(For<T>)`, `json_read(For<T>, const Node&)` and
// `json_write(For<T>, const T&)`, declared in T's namespace.
template <class T>
struct For {};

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

// --- Records --------------------------------------------------------------------------------

template <class T, class M>
struct Field {
  using record_type = T;
  using member_type = M;

  std::string_view key;
  M T::*member;
  std::string_view alias_key{};  // a second name accepted on reading
  bool is_required = false;
  bool is_written = true;
  bool (*skip)(const M&) = nullptr;
  Result<M> (*reader)(const Node&) = nullptr;
  Result<Value> (*writer)(const M&) = nullptr;

  // Also read under `name` (an older key); the field still has one slot, so both names in one
  // object are a duplicate.
  constexpr Field alias(std::string_view name) const {
    Field f = *this;
    f.alias_key = name;
    return f;
  }
  // A missing member fails with "missing field `key`" instead of taking the default.
  constexpr Field required() const {
    Field f = *this;
    f.is_required = true;
    return f;
  }
  // Read, never written (a retired key that a migration consumes).
  constexpr Field read_only() const {
    Field f = *this;
    f.is_written = false;
    return f;
  }
  // Left out of the written object when `predicate` holds.
  constexpr Field skip_if(bool (*predicate)(const M&)) const {
    Field f = *this;
    f.skip = predicate;
    return f;
  }
  constexpr Field skip_if_empty() const {
    return skip_if([](const M& m) { return m.empty(); });
  }
  constexpr Field skip_if_none() const {
    return skip_if([](const M& m) { return !m.has_value(); });
  }
  constexpr Field skip_if_false() const {
    return skip_if([](const M& m) { return !m; });
  }
  // A reading rule of this field's own (an older form accepted beside the current one).
  constexpr Field read_with(Result<M> (*read_fn)(const Node&)) const {
    Field f = *this;
    f.reader = read_fn;
    return f;
  }
  constexpr Field write_with(Result<Value> (*write_fn)(const M&)) const {
    Field f = *this;
    f.writer = write_fn;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>{key, member};
}

template <class T, class... F>
struct RecordDecl {
  std::string_view name;
  std::tuple<F...> fields;
  T (*make_default)() = nullptr;  // null: T{}

  // The record whose values missing members take, when it is not T{}.
  constexpr RecordDecl with_default(T (*make)()) const {
    RecordDecl d = *this;
    d.make_default = make;
    return d;
  }
};

template <class T, class... M>
constexpr RecordDecl<T, Field<T, M>...> record(std::string_view name, Field<T, M>... fields) {
  return {name, std::tuple<Field<T, M>...>{fields...}, nullptr};
}

// --- Word sets ------------------------------------------------------------------------------

// An enum whose values 0, 1, 2 ... are written as these words. Read from text: a string, or an
// object with one key whose value is null; anything else fails as serde_json fails an enum.
template <class E, std::size_t N>
struct Words {
  std::string_view name;
  std::array<std::string_view, N> list;

  constexpr std::optional<E> find(std::string_view word) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (list[i] == word) return static_cast<E>(i);
    }
    return std::nullopt;
  }
  constexpr std::string_view word(E value) const;
};

template <class E, class... W>
constexpr Words<E, sizeof...(W)> words(std::string_view name, W... list) {
  return {name, {std::string_view(list)...}};
}

// --- Unions ---------------------------------------------------------------------------------
// A union is a type derived from std::variant (or a variant itself) with a `json_union`
// declaration.

// The first alternative that reads wins; none: "data did not match any variant of untagged
// enum X". Written as the held alternative.
struct Untagged {
  std::string_view name;
};
constexpr Untagged untagged(std::string_view name) { return {name}; }

// An object whose member `tag` names the alternative (words in alternative order); the
// alternative is read from the same object. Written with the tag first.
template <std::size_t N>
struct Tagged {
  std::string_view name;
  std::string_view tag;
  std::array<std::string_view, N> list;
};
template <class... W>
constexpr Tagged<sizeof...(W)> tagged(std::string_view name, std::string_view tag, W... list) {
  return {name, tag, {std::string_view(list)...}};
}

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
Error invalid_length(const Node& array, std::size_t got, std::string_view expected);
// An array longer than the record it fills.
Error trailing_elements(const Node& array, std::size_t fields);
// An error from inside a union's alternative, reported at the union's value.
Error union_error(const Node& at, const Error& inner);
[[noreturn]] void word_out_of_range(std::string_view name, std::size_t index);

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

template <class... A>
std::variant<A...> variant_of(const std::variant<A...>&);
template <class T>
using VariantOf = decltype(variant_of(std::declval<const T&>()));

template <std::size_t N, class Fn>
constexpr void with_index(std::size_t i, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((i == I ? (fn(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  }(std::make_index_sequence<N>{});
}

template <class T, class M>
Result<M> read_field(const Field<T, M>& f, const Node& value) {
  if constexpr (Readable<M>) {
    if (f.reader) return f.reader(value);
    return read<M>(value);
  } else {
    return f.reader(value);  // a type without a rule needs the field's own reader
  }
}

template <class T, class M>
Result<Value> write_field(const Field<T, M>& f, const M& member) {
  if constexpr (Writable<M>) {
    if (f.writer) return f.writer(member);
    return write_value<M>(member);
  } else {
    return f.writer(member);  // a type without a rule needs the field's own writer
  }
}

template <class T, class... F>
Result<T> read_record(const RecordDecl<T, F...>& decl, const Node& node) {
  constexpr std::size_t n = sizeof...(F);
  std::tuple<std::optional<typename F::member_type>...> slots;
  std::optional<Error> failure;

  auto read_into = [&](auto index, const Node& value, Segment segment) {
    const auto& f = std::get<decltype(index)::value>(decl.fields);
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    Result<M> got = read_field(f, value);
    if (got) {
      std::get<decltype(index)::value>(slots) = std::move(*got);
    } else {
      failure = std::move(got).error().within(std::move(segment));
    }
  };

  if (node.is_object()) {
    for (const Member& member : node.members()) {
      std::size_t index = n;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((std::get<I>(decl.fields).key == member.key ||
                        (!std::get<I>(decl.fields).alias_key.empty() &&
                         std::get<I>(decl.fields).alias_key == member.key)
                    ? (index = I, true)
                    : false) ||
               ...);
      }(std::make_index_sequence<n>{});
      if (index == n) continue;  // unknown members are skipped
      with_index<n>(index, [&](auto i) {
        if (std::get<decltype(i)::value>(slots).has_value()) {
          failure = duplicate_field(member, std::get<decltype(i)::value>(decl.fields).key);
        } else {
          read_into(i, member.value, Segment::of_key(member.key));
        }
      });
      if (failure) return std::unexpected(std::move(*failure));
    }
  } else if (node.is_array()) {
    auto items = node.items();
    for (std::size_t i = 0; i < n && i < items.size(); ++i) {
      with_index<n>(i, [&](auto index) { read_into(index, items[i], Segment::of_index(i)); });
      if (failure) return std::unexpected(std::move(*failure));
    }
    if (items.size() > n) return std::unexpected(trailing_elements(node, n));
    for (std::size_t i = items.size(); i < n; ++i) {
      with_index<n>(i, [&](auto index) {
        if (std::get<decltype(index)::value>(decl.fields).is_required && !failure) {
          failure = invalid_length(node, i, "struct " + std::string(decl.name) + " with " +
                                                std::to_string(n) + " elements");
        }
      });
      if (failure) return std::unexpected(std::move(*failure));
    }
  } else {
    return std::unexpected(node.invalid_type("struct " + std::string(decl.name)));
  }

  if (node.is_object()) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((!std::get<I>(slots).has_value() && std::get<I>(decl.fields).is_required
                  ? (failure = missing_field(node, std::get<I>(decl.fields).key), true)
                  : false) ||
             ...);
    }(std::make_index_sequence<n>{});
    if (failure) return std::unexpected(std::move(*failure));
  }

  T out = decl.make_default ? decl.make_default() : T{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::get<I>(slots).has_value()
          ? void(out.*(std::get<I>(decl.fields).member) = std::move(*std::get<I>(slots)))
          : void()),
     ...);
  }(std::make_index_sequence<n>{});
  return out;
}

template <class T, class... F>
Result<Value> write_record(const RecordDecl<T, F...>& decl, const T& value) {
  Value out = Value::object();
  std::optional<Error> failure;
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto one = [&](const auto& fd) {
          if (failure || !fd.is_written) return;
          const auto& member = value.*(fd.member);
          if (fd.skip && fd.skip(member)) return;
          Result<Value> got = write_field(fd, member);
          if (!got) {
            failure = std::move(got).error();
            return;
          }
          out[std::string(fd.key)] = std::move(*got);
        };
        (one(f), ...);
      },
      decl.fields);
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

template <class T, std::size_t N>
Result<T> read_words(const Words<T, N>& decl, const Node& node) {
  auto index = read_word(node, decl.list);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<T>(*index);
}

template <class T>
Result<T> read_union(const Untagged& decl, const Node& node) {
  using V = VariantOf<T>;
  std::optional<T> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto attempt = [&](auto index) {
      constexpr std::size_t i = decltype(index)::value;
      if (out) return;
      auto got = read<std::variant_alternative_t<i, V>>(node);
      if (got) out.emplace(std::in_place_index<i>, std::move(*got));
    };
    (attempt(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  if (out) return std::move(*out);
  return std::unexpected(union_error(
      node, Error("data did not match any variant of untagged enum " + std::string(decl.name))));
}

template <class T, std::size_t N>
Result<T> read_union(const Tagged<N>& decl, const Node& node) {
  using V = VariantOf<T>;
  static_assert(std::variant_size_v<V> == N, "one tag word per alternative");
  if (!node.is_object()) {
    return std::unexpected(node.invalid_type("internally tagged enum " + std::string(decl.name)));
  }
  const Member* tag = nullptr;
  for (const Member& member : node.members()) {
    if (member.key != decl.tag) continue;
    if (tag) return std::unexpected(duplicate_field(member, decl.tag));
    tag = &member;
  }
  if (!tag) return std::unexpected(missing_field(node, decl.tag));
  if (!tag->value.is_string()) {
    return std::unexpected(tag->value.invalid_type("variant identifier"));
  }
  std::size_t chosen = N;
  for (std::size_t i = 0; i < N; ++i) {
    if (decl.list[i] == tag->value.string()) chosen = i;
  }
  if (chosen == N) {
    return std::unexpected(unknown_variant(tag->value, tag->value.string(), decl.list));
  }
  std::optional<Result<T>> out;
  with_index<N>(chosen, [&](auto index) {
    constexpr std::size_t i = decltype(index)::value;
    auto got = read<std::variant_alternative_t<i, V>>(node);
    if (got) {
      out.emplace(T(std::in_place_index<i>, std::move(*got)));
    } else {
      out.emplace(std::unexpected(union_error(node, got.error())));
    }
  });
  return std::move(*out);
}

template <class T>
Result<Value> write_union(const Untagged&, const T& value) {
  return std::visit(
      [](const auto& alt) { return write_value<std::remove_cvref_t<decltype(alt)>>(alt); },
      static_cast<const VariantOf<T>&>(value));
}

template <class T, std::size_t N>
Result<Value> write_union(const Tagged<N>& decl, const T& value) {
  const auto& v = static_cast<const VariantOf<T>&>(value);
  auto body = std::visit(
      [](const auto& alt) { return write_value<std::remove_cvref_t<decltype(alt)>>(alt); }, v);
  if (!body) return body;
  Value out = Value::object();
  out[std::string(decl.tag)] = std::string(decl.list[v.index()]);
  if (body->is_object()) {
    for (auto& [key, member] : body->items()) out[key] = std::move(member);
  }
  return out;
}

}  // namespace detail

template <class E, std::size_t N>
constexpr std::string_view Words<E, N>::word(E value) const {
  auto index = static_cast<std::size_t>(value);
  if (index >= N) detail::word_out_of_range(name, index);
  return list[index];
}

// The words of a declared word set, in index order.
template <class E>
constexpr auto words_of() {
  return json_words(For<E>{}).list;
}
template <class E>
constexpr std::string_view word_of(E value) {
  return json_words(For<E>{}).word(value);
}

template <class T>
Result<T> read(const Node& node) {
  if constexpr (detail::CustomRead<T>) {
    return json_read(For<T>{}, node);
  } else if constexpr (detail::DeclaredRecord<T>) {
    return detail::read_record<T>(json_record(For<T>{}), node);
  } else if constexpr (detail::DeclaredWords<T>) {
    return detail::read_words(json_words(For<T>{}), node);
  } else if constexpr (detail::DeclaredUnion<T>) {
    return detail::read_union<T>(json_union(For<T>{}), node);
  } else {
    return Codec<T>::read(node);
  }
}

template <class T>
Result<Value> write_value(const T& value) {
  if constexpr (detail::CustomWrite<T>) {
    return json_write(For<T>{}, value);
  } else if constexpr (detail::DeclaredRecord<T>) {
    return detail::write_record<T>(json_record(For<T>{}), value);
  } else if constexpr (detail::DeclaredWords<T>) {
    return Value(std::string(json_words(For<T>{}).word(value)));
  } else if constexpr (detail::DeclaredUnion<T>) {
    return detail::write_union<T>(json_union(For<T>{}), value);
  } else {
    return Codec<T>::write(value);
  }
}

// --- Built-in forms -------------------------------------------------------------------------

template <>
struct Codec<bool> {
  static Result<bool> read(const Node& node) {
    if (!node.is_boolean()) return std::unexpected(node.invalid_type("a boolean"));
    return node.boolean();
  }
  static Result<Value> write(bool value) { return Value(value); }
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
  static Result<Value> write(I value) { return Value(value); }
};

template <>
struct Codec<float> {
  static Result<float> read(const Node& node) {
    auto got = detail::read_number(node, "f32");
    if (!got) return std::unexpected(std::move(got).error());
    // Integers go to the nearest float directly; a wider value narrows to an infinity of its
    // sign (a plain cast of an out-of-range double is undefined).
    if (node.number_kind() == Node::Number::unsigned_) return static_cast<float>(node.as_unsigned());
    if (node.number_kind() == Node::Number::signed_) return static_cast<float>(node.as_signed());
    if (*got > static_cast<double>(std::numeric_limits<float>::max()) ||
        *got < -static_cast<double>(std::numeric_limits<float>::max())) {
      const double nearest = static_cast<double>(std::nextafter(std::numeric_limits<float>::max(), 0.0f));
      // Values that still round to the largest float keep it.
      if (std::fabs(*got) < static_cast<double>(std::numeric_limits<float>::max()) + (static_cast<double>(std::numeric_limits<float>::max()) - nearest) / 2)
        return *got > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
      return *got > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(*got);
  }
  static Result<Value> write(float value) { return Value(widen_float(value)); }
};

template <>
struct Codec<double> {
  static Result<double> read(const Node& node) { return detail::read_number(node, "f64"); }
  static Result<Value> write(double value) { return Value(value); }
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Node& node) {
    if (!node.is_string()) return std::unexpected(node.invalid_type("a string"));
    return node.string();
  }
  static Result<Value> write(const std::string& value) { return Value(value); }
};

// Any JSON, kept as it is.
template <>
struct Codec<Value> {
  static Result<Value> read(const Node& node) { return node.to_value(); }
  static Result<Value> write(const Value& value) { return value; }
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
    if (!value) return Value(nullptr);
    return write_value<U>(*value);
  }
};

// Raw JSON that may be absent: a present null stays a present null (unlike other optionals),
// so that it is written back as it was read.
template <>
struct Codec<std::optional<Value>> {
  static Result<std::optional<Value>> read(const Node& node) {
    return std::optional<Value>(node.to_value());
  }
  static Result<Value> write(const std::optional<Value>& value) {
    return value ? *value : Value(nullptr);
  }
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
    Value out = Value::array();
    for (const U& item : value) {
      auto got = write_value<U>(item);
      if (!got) return got;
      out.push_back(std::move(*got));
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
    Value out = Value::object();
    for (const auto& [key, item] : value) {
      auto got = write_value<U>(item);
      if (!got) return got;
      out[key] = std::move(*got);
    }
    return out;
  }
};

}  // namespace base::json
