#pragma once
// Building the tables of records and unions (see base/json.hpp), in the .cpp that defines them.
// Each table is built once, on first use; the typed code here is one small function per member
// type (shared by every record of a translation unit) and one per union alternative.
//
//   const base::json::Record<Pair>& json_record(base::json::For<Pair>) {
//     using base::json::field;
//     static const auto record = base::json::record<Pair>(
//         "Pair", field("heard", &Pair::heard).required(), field("written", &Pair::written));
//     return record;
//   }
//
//   const base::json::Union<Shortcut>& json_union(base::json::For<Shortcut>) {
//     static const auto shortcut = base::json::untagged<Shortcut>("Shortcut");
//     return shortcut;
//   }

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "base/json.hpp"

namespace base::json {

namespace detail {

template <class M>
using ReadFn = Result<M> (*)(const Node&);
template <class M>
using WriteFn = Result<Value> (*)(const M&);
template <class M>
using Predicate = bool (*)(const M&);
// The type every erased function pointer is kept as (casting back gives the original).
using Erased = void (*)();

template <class M>
Result<void> assign(Result<M> got, void* member) {
  if (!got) return std::unexpected(std::move(got).error());
  *static_cast<M*>(member) = std::move(*got);
  return {};
}

template <class M>
Result<void> read_member(const FieldSpec&, const Node& node, void* member) {
  return assign<M>(json::read<M>(node), member);
}
template <class M>
Result<void> read_member_with(const FieldSpec& f, const Node& node, void* member) {
  return assign<M>(reinterpret_cast<ReadFn<M>>(f.reader)(node), member);
}
template <class M>
Result<Value> write_member(const FieldSpec&, const void* member) {
  return write_value<M>(*static_cast<const M*>(member));
}
template <class M>
Result<Value> write_member_with(const FieldSpec& f, const void* member) {
  return reinterpret_cast<WriteFn<M>>(f.writer)(*static_cast<const M*>(member));
}
template <class M>
bool skip_member(const FieldSpec& f, const void* member) {
  return reinterpret_cast<Predicate<M>>(f.skip_test)(*static_cast<const M*>(member));
}

template <class M>
bool is_empty(const M& m) {
  return m.empty();
}
template <class M>
bool is_none(const M& m) {
  return !m.has_value();
}
template <class M>
bool is_false(const M& m) {
  return !m;
}

template <class T>
Result<T> read_as(const Record<T>& record, const Node& node) {
  T out = record.make_default();
  auto done = read_record(record.table(), node, &out);
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

template <class T, std::size_t I>
Result<void> read_held(const Node& node, void* out) {
  using V = VariantOf<T>;
  auto got = json::read<std::variant_alternative_t<I, V>>(node);
  if (!got) return std::unexpected(std::move(got).error());
  static_cast<std::optional<T>*>(out)->emplace(std::in_place_index<I>, std::move(*got));
  return {};
}
template <class T, std::size_t I>
Result<Value> write_held(const void* value) {
  return write_value(std::get<I>(static_cast<const VariantOf<T>&>(*static_cast<const T*>(value))));
}

template <class T, std::size_t... I>
std::vector<Alternative> alternatives_of(std::index_sequence<I...>) {
  return {Alternative{&read_held<T, I>, &write_held<T, I>}...};
}

template <class T>
Result<T> read_union_as(const Union<T>& u, std::optional<std::size_t> index, const Node& node) {
  std::optional<T> out;
  auto done = index ? read_alternative(u.table(), *index, node, &out) : read_union(u.table(), node, &out);
  if (!done) return std::unexpected(std::move(done).error());
  return std::move(*out);
}


// The reader and writer of every field whose member is an M; none where M has no rule (the
// field then needs one of its own).
struct MemberRule {
  Result<void> (*read)(const FieldSpec&, const Node&, void*) = nullptr;
  Result<Value> (*write)(const FieldSpec&, const void*) = nullptr;
};
template <class M>
constexpr MemberRule rule_for() {
  MemberRule rule;
  if constexpr (Readable<M>) rule.read = &read_member<M>;
  if constexpr (Writable<M>) rule.write = &write_member<M>;
  return rule;
}
template <class M>
inline constexpr MemberRule member_rule = rule_for<M>();

// The part of a field that does not depend on its types, built out of line, so that a field
// costs its record's .cpp one call.
class FieldBase {
 public:
  const FieldSpec& spec() const { return spec_; }

 protected:
  FieldBase(std::string_view key, std::ptrdiff_t offset, MemberRule rule);
  FieldSpec spec_;
};

// The fields' specs as one table.
RecordTable record_table(std::string_view name, std::initializer_list<const FieldBase*> fields);

}  // namespace detail

// A field of record T holding an M; the modifiers return a changed copy.
template <class T, class M>
class Field : public detail::FieldBase {
 public:
  // A data member pointer holds the member's offset in the record (the Itanium C++ ABI's
  // representation, which GCC and Clang use on Linux).
  Field(std::string_view key, M T::*member)
      : FieldBase(key, __builtin_bit_cast(std::ptrdiff_t, member), detail::member_rule<M>) {
    static_assert(sizeof member == sizeof(std::ptrdiff_t), "a data member pointer is an offset");
  }

  // Also read under `name` (an older key); the field still has one slot, so both names in one
  // object are a duplicate.
  Field alias(std::string_view name) const {
    Field f = *this;
    f.spec_.alias_key = name;
    return f;
  }
  // A missing member fails with "missing field `key`" instead of taking the default.
  Field required() const {
    Field f = *this;
    f.spec_.is_required = true;
    return f;
  }
  // Read, never written (a retired key that a migration consumes).
  Field read_only() const {
    Field f = *this;
    f.spec_.is_written = false;
    return f;
  }
  // Left out of the written object when `predicate` holds.
  Field skip_if(detail::Predicate<M> predicate) const {
    Field f = *this;
    f.spec_.skip = &detail::skip_member<M>;
    f.spec_.skip_test = reinterpret_cast<detail::Erased>(predicate);
    return f;
  }
  Field skip_if_empty() const { return skip_if(&detail::is_empty<M>); }
  Field skip_if_none() const { return skip_if(&detail::is_none<M>); }
  Field skip_if_false() const { return skip_if(&detail::is_false<M>); }
  // A reading rule of this field's own (an older form accepted beside the current one); a
  // member type without a rule needs one.
  Field read_with(detail::ReadFn<M> read_fn) const {
    Field f = *this;
    f.spec_.read = &detail::read_member_with<M>;
    f.spec_.reader = reinterpret_cast<detail::Erased>(read_fn);
    return f;
  }
  Field write_with(detail::WriteFn<M> write_fn) const {
    Field f = *this;
    f.spec_.write = &detail::write_member_with<M>;
    f.spec_.writer = reinterpret_cast<detail::Erased>(write_fn);
    return f;
  }

  template <class U, class N>
  friend Field<U, N> flatten(N U::*member);
};

template <class T, class M>
Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>(key, member);
}

// The fields of the record `member` holds, read from the enclosing object and written into it
// at this field's place (serde's flatten). They are read after the enclosing record's own
// fields, from the whole object; a record with a flattened field is read from objects only.
template <class T, class M>
Field<T, M> flatten(M T::*member) {
  Field<T, M> f(std::string_view(), member);
  f.spec_.is_flattened = true;
  return f;
}

template <class T, class... M>
Record<T> record(std::string_view name, const Field<T, M>&... fields) {
  return Record<T>(detail::record_table(name, {&fields...}), &detail::read_as<T>);
}

// A variant of a tagged union: the same record, named "struct variant X::Y" in its errors.
template <class T, class... M>
Record<T> variant_record(std::string_view name, const Field<T, M>&... fields) {
  auto table = detail::record_table(name, {&fields...});
  table.form = "struct variant";
  return Record<T>(std::move(table), &detail::read_as<T>);
}

// A tuple struct (serde's `struct X(a, b, c)`): an array of exactly its fields in order, written
// as one; an object or another length fails ("invalid length 2, expected tuple struct X with 3
// elements"). The fields' keys are not used.
template <class T, class... M>
Record<T> tuple_record(std::string_view name, const Field<T, M>&... fields) {
  auto table = detail::record_table(name, {&fields...});
  table.form = "tuple struct";
  table.is_tuple = true;
  return Record<T>(std::move(table), &detail::read_as<T>);
}

// The first alternative that reads wins; none: "data did not match any variant of untagged
// enum X". Written as the held alternative.
template <class T>
Union<T> untagged(std::string_view name) {
  constexpr std::size_t n = std::variant_size_v<detail::VariantOf<T>>;
  return Union<T>(detail::UnionTable{name, {}, {}, detail::alternatives_of<T>(std::make_index_sequence<n>{})},
                  &detail::read_union_as<T>);
}

// An object whose member `tag` names the alternative (words in alternative order); the
// alternative is read from the same object. Written with the tag first.
template <class T, class... W>
Union<T> tagged(std::string_view name, std::string_view tag, W... words) {
  constexpr std::size_t n = std::variant_size_v<detail::VariantOf<T>>;
  static_assert(sizeof...(W) == n, "one tag word per alternative");
  return Union<T>(detail::UnionTable{name, tag, {std::string_view(words)...},
                                     detail::alternatives_of<T>(std::make_index_sequence<n>{})},
                  &detail::read_union_as<T>);
}

}  // namespace base::json
