#include "kivra/text/language.hpp"

#include <atomic>
#include <mutex>

#include <unicode/uloc.h>

namespace kivra::text::language {

namespace {

std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}

std::optional<Tag>& tag_slot() {
  static std::optional<Tag> tag;
  return tag;
}

std::atomic<std::uint64_t>& epoch_slot() {
  static std::atomic<std::uint64_t> value{0};
  return value;
}

using Getter = int32_t (*)(const char*, char*, int32_t, UErrorCode*);

std::string part(Getter get, const char* locale) {
  char buffer[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = get(locale, buffer, sizeof buffer, &status);
  if (U_FAILURE(status) || length <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<Tag> parse(std::string_view text) {
  if (text.empty() || text.size() >= ULOC_FULLNAME_CAPACITY) return std::nullopt;
  const std::string input(text);
  char locale[ULOC_FULLNAME_CAPACITY] = {};
  int32_t parsed = 0;
  UErrorCode status = U_ZERO_ERROR;
  uloc_forLanguageTag(input.c_str(), locale, sizeof locale, &parsed, &status);
  // ICU stops at the first subtag it cannot read; a tag with anything left over does not parse.
  if (U_FAILURE(status) || parsed != static_cast<int32_t>(input.size())) return std::nullopt;
  Tag tag{
      .language = part(uloc_getLanguage, locale),
      .script = part(uloc_getScript, locale),
      .region = part(uloc_getCountry, locale),
      .canonical = {},
  };
  if (tag.language.empty()) return std::nullopt;
  char canonical[ULOC_FULLNAME_CAPACITY] = {};
  status = U_ZERO_ERROR;
  const int32_t length = uloc_toLanguageTag(locale, canonical, sizeof canonical, 0, &status);
  if (U_FAILURE(status) || length <= 0) return std::nullopt;
  tag.canonical.assign(canonical, static_cast<std::size_t>(length));
  return tag;
}

void set_language(std::optional<std::string_view> text) {
  std::optional<Tag> tag = text ? parse(*text) : std::nullopt;
  std::lock_guard guard(lock());
  if (tag_slot() == tag) return;
  tag_slot() = std::move(tag);
  epoch_slot().fetch_add(1, std::memory_order_acq_rel);
}

std::optional<std::string> current() {
  std::lock_guard guard(lock());
  if (!tag_slot()) return std::nullopt;
  return tag_slot()->canonical;
}

std::optional<Tag> current_tag() {
  std::lock_guard guard(lock());
  return tag_slot();
}

std::uint64_t epoch() { return epoch_slot().load(std::memory_order_acquire); }

}  // namespace kivra::text::language
