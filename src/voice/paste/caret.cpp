#include "paste/caret.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/unicode_text.hpp"

namespace tavrin::paste {
namespace {

std::mutex g_lock;
std::shared_ptr<Accessibility> g_installed;  // guarded by g_lock

}  // namespace

std::optional<char32_t> char_before(std::int64_t caret, FocusedText& element, std::int64_t count) {
  auto text = element.string_for_range({caret - count, count});
  if (!text || text->empty()) return std::nullopt;
  // The last character: step back over UTF-8 continuation bytes.
  const std::size_t start = base::unicode::floor_char_boundary(*text, text->size() - 1);
  auto last = base::unicode::decode_first(std::string_view(*text).substr(start));
  if (!last.valid) return std::nullopt;
  return last.c;
}

std::optional<char32_t> char_before_caret(std::int32_t pid, Accessibility& accessibility) {
  if (pid == static_cast<std::int32_t>(getpid())) return std::nullopt;
  auto element = accessibility.focused_text(pid);
  if (!element) return std::nullopt;
  auto range = element->selected_range();
  if (!range || range->length != 0 || range->location < 1) return std::nullopt;
  if (auto c = char_before(range->location, *element, 1)) return c;
  if (range->location >= 2) return char_before(range->location, *element, 2);
  return std::nullopt;
}

std::optional<std::string> text_before_caret(std::int32_t pid, std::int64_t count, Accessibility& accessibility) {
  if (pid == static_cast<std::int32_t>(getpid()) || count < 0) return std::nullopt;
  auto element = accessibility.focused_text(pid);
  if (!element) return std::nullopt;
  auto range = element->selected_range();
  if (!range || range->length != 0 || range->location < 0) return std::nullopt;
  if (range->location == 0 || count == 0) return std::string();
  const std::int64_t from = std::max<std::int64_t>(0, range->location - count);
  return element->string_for_range({from, range->location - from});
}

namespace {

Accessibility& current_accessibility(std::shared_ptr<Accessibility>& installed) {
  std::lock_guard lock(g_lock);
  installed = g_installed;
  return installed ? *installed : platform_accessibility();
}

}  // namespace

std::optional<char32_t> char_before_caret(std::int32_t pid) {
  std::shared_ptr<Accessibility> installed;
  return char_before_caret(pid, current_accessibility(installed));
}

std::optional<std::string> text_before_caret(std::int32_t pid, std::int64_t count) {
  std::shared_ptr<Accessibility> installed;
  return text_before_caret(pid, count, current_accessibility(installed));
}

void install_accessibility_for_tests(std::shared_ptr<Accessibility> accessibility) {
  std::lock_guard lock(g_lock);
  g_installed = std::move(accessibility);
}

}  // namespace tavrin::paste
