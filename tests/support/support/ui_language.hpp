#pragma once
// The interface language and the text layer's shaping language as they were, back when the guard
// ends. Both are process-wide, and publishing settings sets them (the default settings choose
// Estonian), so a test that applies settings holds one of these: otherwise every later test in the
// same process runs in the language it left behind.

#include <optional>
#include <string>

#include "desktop/i18n.hpp"
#include "kivra/text/language.hpp"

namespace support {

class UiLanguageGuard {
 public:
  UiLanguageGuard()
      : language_(tavrin::desktop::i18n::UI_LANGUAGE.load()), shaping_(kivra::text::language::current()) {}
  ~UiLanguageGuard() {
    tavrin::desktop::i18n::UI_LANGUAGE.store(language_);
    kivra::text::language::set_language(shaping_);
  }
  UiLanguageGuard(const UiLanguageGuard&) = delete;
  UiLanguageGuard& operator=(const UiLanguageGuard&) = delete;

 private:
  tavrin::desktop::i18n::UiLanguage language_;
  std::optional<std::string> shaping_;
};

}  // namespace support
