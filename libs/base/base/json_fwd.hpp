#pragma once
// What a header needs to declare the JSON form of its types, and no more: the hook tag, the
// result type, the record and union handles (defined with their fields in the type's .cpp, see
// base/json_record.hpp) and word sets, which are small enough to declare in full. A header that
// only declares JSON types includes this; the code that reads or writes them includes
// base/json.hpp.
//
//   struct Calendar { ... };
//   const base::json::Record<Calendar>& json_record(base::json::For<Calendar>);
//
//   enum class Mode : std::uint8_t { hold, toggle };
//   constexpr auto json_words(base::json::For<Mode>) {
//     return base::json::words<Mode>("Mode", "hold", "toggle");
//   }

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace base::json {

// Arbitrary JSON (see base/json_tree.hpp).
using Value = nlohmann::ordered_json;

class Error;
class Node;
struct Member;

template <class T>
using Result = std::expected<T, Error>;

// The tag through which the declarations of a type are found: `json_record(For<T>)`,
// `json_words(For<T>)`, `json_union(For<T>)`, `json_read(For<T>, const Node&)` and
// `json_write(For<T>, const T&)`, declared in T's namespace.
template <class T>
struct For {};

// A record's fields, built once in the record's .cpp.
template <class T>
class Record;
// A union's alternatives, built once in the union's .cpp.
template <class T>
class Union;

namespace detail {
[[noreturn]] void word_out_of_range(std::string_view name, std::size_t index);
}  // namespace detail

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
  constexpr std::string_view word(E value) const {
    auto index = static_cast<std::size_t>(value);
    if (index >= N) detail::word_out_of_range(name, index);
    return list[index];
  }
};

template <class E, class... W>
constexpr Words<E, sizeof...(W)> words(std::string_view name, W... list) {
  return {name, {std::string_view(list)...}};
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

}  // namespace base::json
