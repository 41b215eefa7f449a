#include "kivra/text/language.hpp"

#include <mutex>

namespace kivra::text::language {

namespace {

std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string>& tag_slot() {
  static std::optional<std::string> tag;
  return tag;
}

}  // namespace

void set_language(std::optional<std::string_view> tag) {
  std::lock_guard guard(lock());
  tag_slot() = tag ? std::optional<std::string>(std::string(*tag)) : std::nullopt;
}

std::optional<std::string> current() {
  std::lock_guard guard(lock());
  return tag_slot();
}

}  // namespace kivra::text::language
