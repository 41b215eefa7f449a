#include "base/json_tree.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "base/report.hpp"

namespace base::json {

// --- Errors ---------------------------------------------------------------------------------

std::string Error::text() const {
  if (!at_) return message_;
  return message_ + " at line " + std::to_string(at_->line) + " column " +
         std::to_string(at_->column);
}

std::string Error::path_text() const {
  if (path_.empty()) return ".";
  std::string out;
  bool first = true;
  for (const Segment& segment : path_) {
    if (segment.kind == Segment::Kind::index) {
      out += "[" + std::to_string(segment.index) + "]";
    } else {
      if (!first) out += '.';
      out += segment.key;
    }
    first = false;
  }
  return out;
}

std::string Error::json_pointer() const {
  std::string out;
  for (const Segment& segment : path_) {
    out += '/';
    if (segment.kind == Segment::Kind::index) {
      out += std::to_string(segment.index);
      continue;
    }
    for (char c : segment.key) {
      if (c == '~') {
        out += "~0";
      } else if (c == '/') {
        out += "~1";
      } else {
        out += c;
      }
    }
  }
  return out;
}

Error&& Error::within(Segment segment) && {
  path_.insert(path_.begin(), std::move(segment));
  return std::move(*this);
}

Error::operator Report() const { return Report(text()); }

// --- UTF-8 ----------------------------------------------------------------------------------

namespace {

// Length of the valid UTF-8 sequence starting at `s[i]`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char d = byte(i + k);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_sequence(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_code_point(std::string& out, std::uint32_t cp) {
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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_sequence(text, i);
    if (len == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

// --- Parsing --------------------------------------------------------------------------------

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
      append_code_point(out, n);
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
    append_code_point(out, (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000);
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
        if (raw_non_ascii && !valid_utf8(out)) return Error("invalid unicode code point", consumed());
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
      if (static_cast<unsigned char>(c) >= 0x80) raw_non_ascii = true;
      out += c;
      ++i_;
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

// --- Nodes ----------------------------------------------------------------------------------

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

namespace {

// Rust's debug form of a string, as serde prints what it found: "\"a\\\"b\"".
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string Node::unexpected() const {
  switch (kind_) {
    case Kind::null: return "null";
    case Kind::boolean: return boolean_ ? "boolean `true`" : "boolean `false`";
    case Kind::number:
      switch (number_) {
        case Number::unsigned_: return "integer `" + std::to_string(unsigned_) + "`";
        case Number::signed_: return "integer `" + std::to_string(signed_) + "`";
        case Number::floating: return "floating point `" + format_double(double_) + "`";
      }
      return "number";
    case Kind::string: return "string " + debug_quoted(utf8_lossy(string_));
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

std::optional<Position> Node::report_position() const {
  if (!positioned_) return std::nullopt;
  if (kind_ == Kind::array || kind_ == Kind::object) return Position{start_.line, start_.column - 1};
  return last_;
}

Error Node::invalid_type(std::string_view expected) const {
  return Error("invalid type: " + unexpected() + ", expected " + std::string(expected),
               report_position());
}

Error Node::invalid_value(std::string_view expected) const {
  return Error("invalid value: " + unexpected() + ", expected " + std::string(expected),
               report_position());
}

Error Node::error_at_end(std::string message) const {
  return Error(std::move(message), positioned_ ? std::optional<Position>(last_) : std::nullopt);
}

Error Node::error_at_start(std::string message) const {
  return Error(std::move(message), positioned_ ? std::optional<Position>(start_) : std::nullopt);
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
      for (const Member& member : members_) out[member.key] = member.value.to_value();
      return out;
    }
  }
  return Value(nullptr);
}

// --- Writing --------------------------------------------------------------------------------

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // The layout of ryu, which serde_json writes with: value = digits * 10^k, and
  // 10^(kk-1) <= value < 10^kk.
  int length = static_cast<int>(digits.size());
  int kk = exponent + 1;
  int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

double widen_float(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  double out = 0;
  std::from_chars(buf, end, out);
  return out;
}

namespace {

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(s, i);
      if (len == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void write_scalar(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Value::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Value::value_t::number_float: out += format_double(value.get<double>()); break;
    case Value::value_t::string: write_string(out, value.get_ref<const std::string&>()); break;
    default: out += "null"; break;
  }
}

}  // namespace

// Iterative, so that no value, however deep, can exhaust the stack.
std::string to_text(const Value& value, Style style) {
  const bool pretty = style == Style::pretty;
  struct Frame {
    const Value* container;
    Value::const_iterator next;
    bool first;
  };
  std::vector<Frame> stack;
  std::string out;
  auto line_break = [&](std::size_t depth) {
    if (!pretty) return;
    out += '\n';
    out.append(depth * 2, ' ');
  };
  auto open = [&](const Value& v) {
    if (v.is_object() || v.is_array()) {
      if (v.empty()) {
        out += v.is_object() ? "{}" : "[]";
        return;
      }
      out += v.is_object() ? '{' : '[';
      stack.push_back(Frame{&v, v.cbegin(), true});
      return;
    }
    write_scalar(out, v);
  };

  open(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.container->cend()) {
      char close = top.container->is_object() ? '}' : ']';
      stack.pop_back();
      line_break(stack.size());
      out += close;
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    line_break(stack.size());
    const Value& child = *top.next;
    if (top.container->is_object()) {
      write_string(out, top.next.key());
      out += pretty ? ": " : ":";
    }
    ++top.next;
    open(child);  // may grow the stack: `top` is not used past this point
  }
  return out;
}

}  // namespace base::json
