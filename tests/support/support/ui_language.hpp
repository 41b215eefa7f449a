#pragma once
// The interface language as it was, back when the guard ends. It is process-wide, and publishing
// settings sets it (the default settings choose Estonian), so a test that applies settings holds
// one of these: otherwise every later test in the same process runs in the language it left
// behind. (Kivra's shaping language follows it only where the run mode's wiring subscribes it.)

#include "desktop/i18n.hpp"

namespace support {

class UiLanguageGuard {
 public:
  UiLanguageGuard() : language_(tavrin::desktop::i18n::UI_LANGUAGE.load()) {}
  ~UiLanguageGuard() { tavrin::desktop::i18n::UI_LANGUAGE.store(language_); }
  UiLanguageGuard(const UiLanguageGuard&) = delete;
  UiLanguageGuard& operator=(const UiLanguageGuard&) = delete;

 private:
  tavrin::desktop::i18n::UiLanguage language_;
};

}  // namespace support
