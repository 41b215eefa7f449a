#pragma once
// JSON documents: the generic value, the positioned parse tree the record layer reads from,
// read errors with their path and position, and the text writer.
//
// Messages follow serde_json's wording, because the files and protocols we read were defined
// by it: "expected value at line 1 column 5", "invalid type: string \"yes\", expected a
// boolean", "recursion limit exceeded". Positions count bytes as serde_json does: an error
// about a scalar points at its last byte, one about an array or object at the byte before it,
// one raised at the end of a record at its closing bracket.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/json_value.hpp"
#include "base/report.hpp"

namespace base::json {

// Arbitrary JSON. Objects keep their members in insertion order (the order read from a file),
// so writing one back is deterministic and keeps the user's order.
using Value = nlohmann::ordered_json;

// Nesting deeper than this fails to parse ("recursion limit exceeded"); nothing here recurses
// deeper than it.
inline constexpr int kDepthLimit = 128;

// A byte position in the source text: line from 1, column counted in bytes (serde_json's).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// One step of an error path: an object key or an array index.
struct Segment {
  enum class Kind : std::uint8_t { key, index };
  Kind kind = Kind::key;
  std::string key;
  std::size_t index = 0;

  static Segment of_key(std::string_view key) { return {Kind::key, std::string(key), 0}; }
  static Segment of_index(std::size_t index) { return {Kind::index, {}, index}; }
  friend bool operator==(const Segment&, const Segment&) = default;
};

class Error {
 public:
  // The one case a reader acts on rather than reports: a member given twice in an object.
  enum class Kind : std::uint8_t { other, duplicate_field };

  explicit Error(std::string message, std::optional<Position> at = std::nullopt)
      : message_(std::move(message)), at_(at) {}
  // "duplicate field `{key}`".
  static Error duplicate_field(std::string key, std::optional<Position> at) {
    Error error("duplicate field `" + key + "`", at);
    error.kind_ = Kind::duplicate_field;
    error.field_ = std::move(key);
    return error;
  }

  Kind kind() const { return kind_; }
  // The member a duplicate_field names; empty for the other kinds.
  const std::string& field() const { return field_; }

  // The message without position: "missing field `enabled`".
  const std::string& message() const { return message_; }
  // Where in the text it happened; none when read from a parsed value.
  const std::optional<Position>& position() const { return at_; }
  // The keys and indices leading from the document to the value that failed; empty when the
  // document itself failed.
  const std::vector<Segment>& path() const { return path_; }

  // serde_json's display: the message, then " at line L column C" when a position is known.
  std::string text() const;
  // Keys joined by ".", indices as "[2]" after their array's key, "." for the empty path:
  // "meetings.enabled", "replacements[2].output".
  std::string path_text() const;
  // The same path as a JSON pointer (RFC 6901): "/meetings/enabled", "" for the empty path.
  std::string json_pointer() const;

  // Puts `segment` in front of the path, as an error passes out of a container.
  Error&& within(Segment segment) &&;
  Error&& at(std::optional<Position> at) && {
    at_ = at;
    return std::move(*this);
  }

  operator Report() const;  // NOLINT: errors pass into Report chains unchanged

 private:
  std::string message_;
  std::optional<Position> at_;
  std::vector<Segment> path_;
  Kind kind_ = Kind::other;
  std::string field_;
};

struct Member;

// A parsed JSON value as the record layer reads it. Parsed from text, an object keeps every
// member in file order, duplicates included (records must see them), and every node knows its
// position. Made from a Value, nodes carry no position.
class Node {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  enum class Number : std::uint8_t { unsigned_, signed_, floating };

  Node() = default;
  // Out of line (json_tree_read.cpp): a tree's copy and destruction recurse through its
  // items and members, code that every reader of a record would otherwise compile again.
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_boolean() const { return kind_ == Kind::boolean; }
  bool is_number() const { return kind_ == Kind::number; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  bool boolean() const { return boolean_; }
  Number number_kind() const { return number_; }
  std::uint64_t as_unsigned() const { return unsigned_; }
  std::int64_t as_signed() const { return signed_; }
  double as_double() const;
  const std::string& string() const { return string_; }
  std::span<const Node> items() const { return items_; }
  std::span<const Member> members() const;
  // The value of the last member named `key`, or null.
  const Node* find(std::string_view key) const;

  // Whether this node came from text and carries positions.
  bool has_position() const { return positioned_; }
  // First and last byte of the value (the closing bracket of an array or object).
  Position start() const { return start_; }
  Position last() const { return last_; }

  // serde's description of what was found: "null", "boolean `true`", "integer `3`",
  // "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string unexpected() const;
  // "invalid type: <found>, expected <expected>" at this value.
  Error invalid_type(std::string_view expected) const;
  // "invalid value: <found>, expected <expected>" at this value.
  Error invalid_value(std::string_view expected) const;
  // An error raised about this value as a whole (a scalar's last byte, a container's closing
  // bracket), as a record's "missing field" is.
  Error error_at_end(std::string message) const;
  // An error pointing at this value's first byte, as serde_json's syntax errors do.
  Error error_at_start(std::string message) const;
  // Where serde_json reports errors about this value: the last byte of a scalar, the byte
  // before an array or object.
  std::optional<Position> report_position() const;

  // The same value as a Value (duplicate members: the last one wins, in the first one's place).
  Value to_value() const;

 private:
  friend class TreeBuilder;
  Kind kind_ = Kind::null;
  Number number_ = Number::unsigned_;
  bool boolean_ = false;
  bool positioned_ = false;
  std::uint64_t unsigned_ = 0;
  std::int64_t signed_ = 0;
  double double_ = 0;
  std::string string_;
  std::vector<Node> items_;
  std::vector<Member> members_;
  Position start_;
  Position last_;
};

struct Member {
  std::string key;
  Position key_last;  // the key's closing quote
  Node value;
};

inline std::span<const Member> Node::members() const { return members_; }

// Parses one JSON document (surrounding whitespace allowed, nothing else after it).
Result<Node> parse_tree(std::string_view text);
// The tree of a Value; fails only when it nests deeper than kDepthLimit.
Result<Node> tree_of(const Value& value);

// Parses one JSON document into a Value, with serde_json's messages and positions.
Result<Value> parse(std::string_view text);

enum class Style : std::uint8_t {
  // Two-space indentation, "key": value, one member or element per line, "[]" and "{}" for
  // empty containers, no line feed at the end.
  pretty,
  // No whitespace at all.
  compact,
};

// JSON text of `value`. Floats are written in their shortest round-trip form ("0.2", "1.0",
// "1e100"), non-finite ones as null; strings escape only what JSON requires, control
// characters as \u00XX except \b \f \n \r \t; bytes that are not UTF-8 become U+FFFD, so the
// text always reads back.
std::string to_text(const Value& value, Style style = Style::pretty);

enum class KeyOrder : std::uint8_t {
  as_given,  // the object's own order: insertion, or the order read
  sorted,    // ascending byte order of the keys, at every depth: for a wire form that fixes it
};
std::string to_text(const Value& value, Style style, KeyOrder order);

// The shortest text that reads back as the same double, laid out as serde_json writes it:
// "0.2", "1.0", "1e-7", "1.5e300". Non-finite values give "null".
std::string format_double(double value);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The double nearest to the float's shortest decimal, so that a float stored in a Value is
// written in its own shortest form: 0.2f becomes 0.2, not 0.20000000298023224.
double widen_float(float value);

}  // namespace base::json
