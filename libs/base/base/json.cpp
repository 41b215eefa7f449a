#include "base/json.hpp"

#include <cmath>

#include "base/panic.hpp"

namespace base::json {

std::string expected_one_of(std::span<const std::string_view> words) {
  auto quoted = [](std::string_view w) { return "`" + std::string(w) + "`"; };
  switch (words.size()) {
    case 0: return "there are no variants";
    case 1: return "expected " + quoted(words[0]);
    case 2: return "expected " + quoted(words[0]) + " or " + quoted(words[1]);
    default: {
      std::string out = "expected one of ";
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(words[i]);
      }
      return out;
    }
  }
}

Error unknown_variant(const Node& at, std::string_view word,
                      std::span<const std::string_view> words) {
  std::string message = "unknown variant `" + utf8_lossy(word) + "`, ";
  message += words.empty() ? "there are no variants" : expected_one_of(words);
  return Error(std::move(message), at.report_position());
}

Error duplicate_field(const Member& repeated, std::string_view key) {
  std::optional<Position> at;
  if (repeated.value.has_position()) at = repeated.key_last;
  return Error::duplicate_field(std::string(key), at);
}

Error missing_field(const Node& record, std::string_view key) {
  return record.error_at_end("missing field `" + std::string(key) + "`");
}

namespace detail {

Result<std::size_t> read_word(const Node& node, std::span<const std::string_view> words) {
  auto lookup = [&](const std::string& word, const Node& at) -> Result<std::size_t> {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) return i;
    }
    return std::unexpected(unknown_variant(at, word, words));
  };
  if (node.is_string()) return lookup(node.string(), node);

  if (node.is_object()) {
    auto members = node.members();
    if (!node.has_position()) {
      // A parsed value: serde_json's Value checks the shape first.
      if (members.size() != 1) return std::unexpected(node.invalid_value("map with a single key"));
      auto index = lookup(members[0].key, node);
      if (!index) return index;
      if (!members[0].value.is_null()) {
        return std::unexpected(members[0].value.invalid_type("unit"));
      }
      return index;
    }
    // Text: serde_json reads the key, then its value, then wants the closing brace.
    if (members.empty()) return std::unexpected(Error("expected value", node.last()));
    std::size_t index = words.size();
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == members[0].key) index = i;
    }
    if (index == words.size()) {
      return std::unexpected(
          Error(unknown_variant(members[0].value, members[0].key, words).message(),
                members[0].key_last));
    }
    if (!members[0].value.is_null()) {
      return std::unexpected(members[0].value.invalid_type("unit"));
    }
    if (members.size() > 1) {
      return std::unexpected(Error("expected value", members[0].value.last()));
    }
    return index;
  }

  if (node.has_position()) return std::unexpected(node.error_at_start("expected value"));
  return std::unexpected(node.invalid_type("string or map"));
}

Error invalid_length(const Node& array, std::size_t got, std::string_view expected) {
  return array.error_at_end("invalid length " + std::to_string(got) + ", expected " +
                            std::string(expected));
}

Error trailing_elements(const Node& array, std::size_t fields) {
  if (array.has_position()) return array.items()[fields].error_at_start("trailing characters");
  return Error("invalid length " + std::to_string(array.items().size()) +
               ", expected fewer elements in array");
}

Error union_error(const Node& at, const Error& inner) {
  return at.error_at_end(inner.message());
}

void word_out_of_range(std::string_view name, std::size_t index) {
  base::fatal("value " + std::to_string(index) + " is outside the word set " + std::string(name));
}

Result<std::int64_t> read_signed(const Node& node, std::int64_t min, std::int64_t max,
                                 std::string_view name) {
  if (!node.is_number() || node.number_kind() == Node::Number::floating) {
    return std::unexpected(node.invalid_type(name));
  }
  if (node.number_kind() == Node::Number::unsigned_) {
    if (node.as_unsigned() > static_cast<std::uint64_t>(max)) {
      return std::unexpected(node.invalid_value(name));
    }
    return static_cast<std::int64_t>(node.as_unsigned());
  }
  if (node.as_signed() < min || node.as_signed() > max) {
    return std::unexpected(node.invalid_value(name));
  }
  return node.as_signed();
}

Result<std::uint64_t> read_unsigned(const Node& node, std::uint64_t max, std::string_view name) {
  if (!node.is_number() || node.number_kind() == Node::Number::floating) {
    return std::unexpected(node.invalid_type(name));
  }
  if (node.number_kind() == Node::Number::signed_) {
    if (node.as_signed() < 0 || static_cast<std::uint64_t>(node.as_signed()) > max) {
      return std::unexpected(node.invalid_value(name));
    }
    return static_cast<std::uint64_t>(node.as_signed());
  }
  if (node.as_unsigned() > max) return std::unexpected(node.invalid_value(name));
  return node.as_unsigned();
}

Result<double> read_number(const Node& node, std::string_view name) {
  if (!node.is_number()) return std::unexpected(node.invalid_type(name));
  return node.as_double();
}

Result<Value> write_word(std::string_view word) { return Value(std::string(word)); }
Result<Value> write_signed(std::int64_t value) { return Value(value); }
Result<Value> write_unsigned(std::uint64_t value) { return Value(value); }
Result<Value> write_null() { return Value(nullptr); }

void append(Value& out, Value&& item) { out.push_back(std::move(item)); }
void set_member(Value& out, const std::string& key, Value&& item) { out[key] = std::move(item); }
Value empty_array() { return Value::array(); }
Value empty_object() { return Value::object(); }

}  // namespace detail

Result<bool> Codec<bool>::read(const Node& node) {
  if (!node.is_boolean()) return std::unexpected(node.invalid_type("a boolean"));
  return node.boolean();
}
Result<Value> Codec<bool>::write(bool value) { return Value(value); }

Result<float> Codec<float>::read(const Node& node) {
  auto got = detail::read_number(node, "f32");
  if (!got) return std::unexpected(std::move(got).error());
  // Integers go to the nearest float directly; a wider value narrows to an infinity of its
  // sign (a plain cast of an out-of-range double is undefined).
  if (node.number_kind() == Node::Number::unsigned_) return static_cast<float>(node.as_unsigned());
  if (node.number_kind() == Node::Number::signed_) return static_cast<float>(node.as_signed());
  constexpr double largest = static_cast<double>(std::numeric_limits<float>::max());
  if (*got > largest || *got < -largest) {
    const double nearest = static_cast<double>(std::nextafter(std::numeric_limits<float>::max(), 0.0f));
    // Values that still round to the largest float keep it.
    if (std::fabs(*got) < largest + (largest - nearest) / 2) {
      return *got > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    }
    return *got > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(*got);
}
Result<Value> Codec<float>::write(float value) { return Value(widen_float(value)); }

Result<double> Codec<double>::read(const Node& node) { return detail::read_number(node, "f64"); }
Result<Value> Codec<double>::write(double value) { return Value(value); }

Result<std::string> Codec<std::string>::read(const Node& node) {
  if (!node.is_string()) return std::unexpected(node.invalid_type("a string"));
  return node.string();
}
Result<Value> Codec<std::string>::write(const std::string& value) { return Value(value); }

Result<Value> Codec<Value>::read(const Node& node) { return node.to_value(); }
Result<Value> Codec<Value>::write(const Value& value) { return value; }

Result<std::optional<Value>> Codec<std::optional<Value>>::read(const Node& node) {
  return std::optional<Value>(node.to_value());
}
Result<Value> Codec<std::optional<Value>>::write(const std::optional<Value>& value) {
  return value ? *value : Value(nullptr);
}

}  // namespace base::json
