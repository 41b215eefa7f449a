// Reading JSON text into the positioned tree, and the tree's own accessors.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "base/json_tree.hpp"
#include "base/unicode_text.hpp"

namespace base::json {

Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

// A recursive-descent reader that mirrors serde_json's: the same messages, the same byte
// positions, and a nesting limit that keeps the recursion bounded.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view text) : s_(text) {}

  Result<Node> document() {
    Node root;
    if (auto e = value(0, root)) return std::unexpected(std::move(*e));
    skip_whitespace();
    if (i_ < s_.size()) return std::unexpected(Error("trailing characters", peeked()));
    return root;
  }

  static std::optional<Error> from_value(const Value& value, int depth, Node& out) {
    switch (value.type()) {
      case Value::value_t::boolean:
        out.kind_ = Node::Kind::boolean;
        out.boolean_ = value.get<bool>();
        break;
      case Value::value_t::number_unsigned:
        out.kind_ = Node::Kind::number;
        out.number_ = Node::Number::unsigned_;
        out.unsigned_ = value.get<std::uint64_t>();
        break;
      case Value::value_t::number_integer:
        out.kind_ = Node::Kind::number;
        out.number_ = Node::Number::signed_;
        out.signed_ = value.get<std::int64_t>();
        break;
      case Value::value_t::number_float:
        out.kind_ = Node::Kind::number;
        out.number_ = Node::Number::floating;
        out.double_ = value.get<double>();
        break;
      case Value::value_t::string:
        out.kind_ = Node::Kind::string;
        out.string_ = value.get_ref<const std::string&>();
        break;
      case Value::value_t::array:
      case Value::value_t::object: {
        if (depth + 1 >= kDepthLimit) return Error("recursion limit exceeded");
        bool object = value.is_object();
        out.kind_ = object ? Node::Kind::object : Node::Kind::array;
        for (auto it = value.begin(); it != value.end(); ++it) {
          Node child;
          if (auto e = from_value(*it, depth + 1, child)) return e;
          if (object) {
            out.members_.push_back(Member{it.key(), {}, std::move(child)});
          } else {
            out.items_.push_back(std::move(child));
          }
        }
        break;
      }
      default:
        out.kind_ = Node::Kind::null;
        break;
    }
    return std::nullopt;
  }

 private:
  // The byte at `index` (on the current line).
  Position at(std::size_t index) const {
    return {line_, static_cast<std::uint32_t>(index - line_start_ + 1)};
  }
  // After the bytes read so far: serde_json's position of most errors.
  Position consumed() const { return {line_, static_cast<std::uint32_t>(i_ - line_start_)}; }
  // At the next byte, for errors about the byte not yet read.
  Position peeked() const {
    return {line_, static_cast<std::uint32_t>(std::min(i_ + 1, s_.size()) - line_start_)};
  }

  void skip_whitespace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++i_;
    }
  }

  bool digit_at(std::size_t k) const { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; }

  std::optional<Error> value(int depth, Node& out) {
    skip_whitespace();
    if (i_ >= s_.size()) return Error("EOF while parsing a value", peeked());
    out.positioned_ = true;
    out.start_ = at(i_);
    char c = s_[i_];
    switch (c) {
      case 'n':
        out.kind_ = Node::Kind::null;
        return literal("null", out);
      case 't':
        out.kind_ = Node::Kind::boolean;
        out.boolean_ = true;
        return literal("true", out);
      case 'f':
        out.kind_ = Node::Kind::boolean;
        out.boolean_ = false;
        return literal("false", out);
      case '"': {
        out.kind_ = Node::Kind::string;
        return string(out.string_, out.last_);
      }
      case '[':
        if (depth + 1 >= kDepthLimit) return Error("recursion limit exceeded", peeked());
        return array(depth + 1, out);
      case '{':
        if (depth + 1 >= kDepthLimit) return Error("recursion limit exceeded", peeked());
        return object(depth + 1, out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return Error("expected value", peeked());
    }
  }

  std::optional<Error> literal(std::string_view word, Node& out) {
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i_ >= s_.size()) return Error("EOF while parsing a value", consumed());
      char c = s_[i_++];
      if (c != word[k]) return Error("expected ident", consumed());
    }
    out.last_ = at(i_ - 1);
    return std::nullopt;
  }

  std::optional<Error> number(Node& out) {
    std::size_t begin = i_;
    bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size()) return Error("EOF while parsing a value", consumed());
    char first = s_[i_++];
    if (first == '0') {
      if (digit_at(i_)) return Error("invalid number", peeked());
    } else if (first >= '1' && first <= '9') {
      while (digit_at(i_)) ++i_;
    } else {
      return Error("invalid number", consumed());
    }
    bool floating = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size()) return Error("EOF while parsing a value", peeked());
      if (!digit_at(i_)) return Error("invalid number", peeked());
      while (digit_at(i_)) ++i_;
      floating = true;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return Error("EOF while parsing a value", consumed());
      if (!digit_at(i_)) {
        ++i_;
        return Error("invalid number", consumed());
      }
      while (digit_at(i_)) ++i_;
      floating = true;
    }
    out.kind_ = Node::Kind::number;
    out.last_ = at(i_ - 1);
    std::string_view lexeme = s_.substr(begin, i_ - begin);

    if (!floating) {
      std::string_view digits = negative ? lexeme.substr(1) : lexeme;
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (ec == std::errc() && end == digits.data() + digits.size()) {
        if (!negative) {
          out.number_ = Node::Number::unsigned_;
          out.unsigned_ = magnitude;
          return std::nullopt;
        }
        // As serde_json: "-0" is a float, and so is anything below i64's range.
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (magnitude != 0 && magnitude <= kMinMagnitude) {
          out.number_ = Node::Number::signed_;
          out.signed_ = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(magnitude);
          return std::nullopt;
        }
      }
    }
    // The C locale, so that a process locale with a decimal comma cannot change the value.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string copy(lexeme);
    double value = strtod_l(copy.c_str(), nullptr, c_locale);
    if (std::isinf(value)) return Error("number out of range", consumed());
    out.number_ = Node::Number::floating;
    out.double_ = value;
    return std::nullopt;
  }

  std::optional<Error> hex4(std::uint32_t& out) {
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      return Error("EOF while parsing a string", consumed());
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      std::uint32_t v;
      if (c >= '0' && c <= '9') {
        v = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return Error("invalid escape", consumed());
      }
      out = (out << 4) | v;
    }
    return std::nullopt;
  }

  std::optional<Error> unicode_escape(std::string& out) {
    std::uint32_t n = 0;
    if (auto e = hex4(n)) return e;
    if (n >= 0xDC00 && n <= 0xDFFF) return Error("lone leading surrogate in hex escape", consumed());
    if (n < 0xD800 || n > 0xDBFF) {
      unicode::append_utf8(out, n);
      return std::nullopt;
    }
    if (i_ >= s_.size()) return Error("EOF while parsing a string", consumed());
    if (s_[i_] != '\\') {
      ++i_;
      return Error("unexpected end of hex escape", consumed());
    }
    ++i_;
    if (i_ >= s_.size()) return Error("EOF while parsing a string", consumed());
    if (s_[i_] != 'u') {
      ++i_;
      return Error("unexpected end of hex escape", consumed());
    }
    ++i_;
    std::uint32_t low = 0;
    if (auto e = hex4(low)) return e;
    if (low < 0xDC00 || low > 0xDFFF) {
      return Error("lone leading surrogate in hex escape", consumed());
    }
    unicode::append_utf8(out, (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000);
    return std::nullopt;
  }

  std::optional<Error> string(std::string& out, Position& last) {
    ++i_;  // the opening quote
    bool raw_non_ascii = false;
    for (;;) {
      if (i_ >= s_.size()) return Error("EOF while parsing a string", consumed());
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        last = at(i_ - 1);
        if (raw_non_ascii && !unicode::is_valid_utf8(out)) return Error("invalid unicode code point", consumed());
        return std::nullopt;
      }
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return Error("EOF while parsing a string", consumed());
        char e = s_[i_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u':
            if (auto err = unicode_escape(out)) return err;
            break;
          default:
            return Error("invalid escape", consumed());
        }
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        ++i_;
        return Error("control character (\\u0000-\\u001F) found while parsing a string",
                     consumed());
      }
      // The run of plain characters up to the next quote, escape or control character goes in
      // at once: long texts (a history's transcripts) are read in one copy, not a byte at a time.
      const std::size_t run = i_;
      for (; i_ < s_.size(); ++i_) {
        const auto u = static_cast<unsigned char>(s_[i_]);
        if (u == '"' || u == '\\' || u < 0x20) break;
        if (u >= 0x80) raw_non_ascii = true;
      }
      out.append(s_.data() + run, i_ - run);
    }
  }

  std::optional<Error> array(int depth, Node& out) {
    out.kind_ = Node::Kind::array;
    ++i_;
    skip_whitespace();
    if (i_ >= s_.size()) return Error("EOF while parsing a list", peeked());
    if (s_[i_] == ']') {
      out.last_ = at(i_++);
      return std::nullopt;
    }
    for (;;) {
      Node item;
      if (auto e = value(depth, item)) return e;
      out.items_.push_back(std::move(item));
      skip_whitespace();
      if (i_ >= s_.size()) return Error("EOF while parsing a list", peeked());
      char c = s_[i_];
      if (c == ',') {
        ++i_;
        skip_whitespace();
        if (i_ < s_.size() && s_[i_] == ']') return Error("trailing comma", peeked());
        continue;
      }
      if (c == ']') {
        out.last_ = at(i_++);
        return std::nullopt;
      }
      return Error("expected `,` or `]`", peeked());
    }
  }

  std::optional<Error> object(int depth, Node& out) {
    out.kind_ = Node::Kind::object;
    ++i_;
    skip_whitespace();
    if (i_ >= s_.size()) return Error("EOF while parsing an object", peeked());
    if (s_[i_] == '}') {
      out.last_ = at(i_++);
      return std::nullopt;
    }
    for (;;) {
      if (s_[i_] != '"') return Error("key must be a string", peeked());
      Member member;
      if (auto e = string(member.key, member.key_last)) return e;
      skip_whitespace();
      if (i_ >= s_.size()) return Error("EOF while parsing an object", peeked());
      if (s_[i_] != ':') return Error("expected `:`", peeked());
      ++i_;
      if (auto e = value(depth, member.value)) return e;
      out.members_.push_back(std::move(member));
      skip_whitespace();
      if (i_ >= s_.size()) return Error("EOF while parsing an object", peeked());
      char c = s_[i_];
      if (c == ',') {
        ++i_;
        skip_whitespace();
        if (i_ >= s_.size()) return Error("EOF while parsing a value", peeked());
        if (s_[i_] == '}') return Error("trailing comma", peeked());
        continue;
      }
      if (c == '}') {
        out.last_ = at(i_++);
        return std::nullopt;
      }
      return Error("expected `,` or `}`", peeked());
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

Result<Node> parse_tree(std::string_view text) { return TreeBuilder(text).document(); }

Result<Node> tree_of(const Value& value) {
  Node root;
  if (auto e = TreeBuilder::from_value(value, 0, root)) return std::unexpected(std::move(*e));
  return root;
}

Result<Value> parse(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return std::unexpected(std::move(tree).error());
  return tree->to_value();
}

double Node::as_double() const {
  switch (number_) {
    case Number::unsigned_: return static_cast<double>(unsigned_);
    case Number::signed_: return static_cast<double>(signed_);
    case Number::floating: return double_;
  }
  return 0;
}

const Node* Node::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value Node::to_value() const {
  switch (kind_) {
    case Kind::null: return Value(nullptr);
    case Kind::boolean: return Value(boolean_);
    case Kind::number:
      switch (number_) {
        case Number::unsigned_: return Value(unsigned_);
        case Number::signed_: return Value(signed_);
        case Number::floating: return Value(double_);
      }
      return Value(nullptr);
    case Kind::string: return Value(string_);
    case Kind::array: {
      Value out = Value::array();
      for (const Node& item : items_) out.push_back(item.to_value());
      return out;
    }
    case Kind::object: {
      Value out = Value::object();
      // Room for every member at once: a growing object copies its members (see write_record).
      out.get_ptr<Value::object_t*>()->reserve(members_.size());
      for (const Member& member : members_) out[member.key] = member.value.to_value();
      return out;
    }
  }
  return Value(nullptr);
}

}  // namespace base::json
