#include "marvex_helper/command_line.hpp"

#include <unistd.h>

#include <charconv>

#include "base/file.hpp"
#include "base/json_tree.hpp"

namespace marvex_helper {

std::optional<std::string_view> Arguments::first() const {
  if (words_.empty()) return std::nullopt;
  return words_.front();
}

std::optional<std::string_view> Arguments::option(std::string_view name) const {
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (words_[i] != name) continue;
    if (i + 1 == words_.size()) return std::nullopt;
    return words_[i + 1];
  }
  return std::nullopt;
}

std::optional<std::int64_t> integer(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int print(const base::json::Value& value) {
  std::string text = base::json::to_text(value, base::json::Style::compact, base::json::KeyOrder::sorted);
  text += '\n';
  if (auto written = base::file::write_all(STDOUT_FILENO, text); !written) return fail(written.error().message());
  return 0;
}

int fail(std::string_view message) {
  std::string line = "marvex-helper: ";
  line += message;
  line += '\n';
  (void)base::file::write_all(STDERR_FILENO, line);
  return 1;
}

}  // namespace marvex_helper
