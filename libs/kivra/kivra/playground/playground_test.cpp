#include "kivra/playground/playground.hpp"

#include <gtest/gtest.h>

namespace kivra::playground {
namespace {

TEST(PlaygroundSlug, NamesBecomeLowerCaseWordsJoinedByDashes) {
  struct Row {
    const char* name;
    const char* text;
    const char* slug;
  } rows[] = {
      {"a path", "Window/General/Settings", "window-general-settings"},
      {"a page name", "Transcription picker", "transcription-picker"},
      {"dashes at both ends", "--HUD--", "hud"},
      {"blanks and punctuation", "  Left Option shortcut!", "left-option-shortcut"},
      {"a run of others", "a -- b", "a-b"},
      {"letters beyond ASCII", "Ünï 2", "ünï-2"},
      {"no letters", "·/ -", ""},
      {"empty", "", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(open::slug(row.text), row.slug) << row.name;
}

}  // namespace
}  // namespace kivra::playground
