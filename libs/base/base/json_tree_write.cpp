// Writing JSON text: the layout, serde_json's number forms, and string escapes.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/json_tree.hpp"
#include "base/unicode_text.hpp"

namespace base::json {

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
    // A run of printable ASCII that needs no escape is copied at once.
    std::size_t plain = i;
    while (plain < s.size()) {
      const auto u = static_cast<unsigned char>(s[plain]);
      if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(s.substr(i, plain - i));
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const unicode::Decoded d = unicode::decode_first(s.substr(i));
      if (d.valid) {
        out.append(s.substr(i, d.length));
      } else {
        out += "\xEF\xBF\xBD";  // U+FFFD, as utf8_lossy does
      }
      i += d.length;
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

std::string to_text(const Value& value, Style style) { return to_text(value, style, KeyOrder::as_given); }

// Iterative, so that no value, however deep, can exhaust the stack.
std::string to_text(const Value& value, Style style, KeyOrder order) {
  const bool pretty = style == Style::pretty;
  const bool sorted = order == KeyOrder::sorted;
  struct Frame {
    const Value* container;
    // The members or elements still to write, in the order they are written.
    std::vector<Value::const_iterator> items;
    std::size_t next = 0;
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
      Frame frame{&v, {}, 0};
      frame.items.reserve(v.size());
      for (auto it = v.cbegin(); it != v.cend(); ++it) frame.items.push_back(it);
      if (sorted && v.is_object()) {
        // Byte order of the keys, as std::string compares them.
        std::ranges::sort(frame.items, [](const auto& a, const auto& b) { return a.key() < b.key(); });
      }
      stack.push_back(std::move(frame));
      return;
    }
    write_scalar(out, v);
  };

  open(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.items.size()) {
      char close = top.container->is_object() ? '}' : ']';
      stack.pop_back();
      line_break(stack.size());
      out += close;
      continue;
    }
    if (top.next > 0) out += ',';
    line_break(stack.size());
    const auto item = top.items[top.next++];
    if (top.container->is_object()) {
      write_string(out, item.key());
      out += pretty ? ": " : ":";
    }
    open(*item);  // may grow the stack: `top` is not used past this point
  }
  return out;
}

// The one rule of the text module; declared here too, where the writer's callers look for it.
std::string utf8_lossy(std::string_view text) { return unicode::utf8_lossy(text); }

}  // namespace base::json
