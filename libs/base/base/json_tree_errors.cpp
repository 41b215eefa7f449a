// Read errors: their texts and paths, and the errors a node raises about itself in serde's
// words.

#include "base/json_tree.hpp"
#include "base/unicode_text.hpp"

namespace base::json {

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
    case Kind::string: return "string " + unicode::debug_quoted(unicode::utf8_lossy(string_));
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

}  // namespace base::json
