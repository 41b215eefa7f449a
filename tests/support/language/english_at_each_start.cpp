// Every test starts in English, as a fresh process does: applying settings (whose default
// language is Estonian) in one test must not translate the texts that a later test compares.
// Compiled into each area's test executable (src/CMakeLists.txt), whose areas all sit on the
// interface texts of foundation/desktop.

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"

namespace {

class EnglishAtEachStart : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    tavrin::desktop::i18n::UI_LANGUAGE.store(tavrin::desktop::i18n::UiLanguage::english);
  }
};

[[maybe_unused]] const bool kEnglishAtEachStart = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EnglishAtEachStart);
  return true;
}();

}  // namespace
