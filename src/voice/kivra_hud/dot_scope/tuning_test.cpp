#include "kivra_hud/dot_scope/tuning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "base/json.hpp"
#include "base/log.hpp"
#include "support/json_words.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::kivra_hud::dot_scope {
namespace {

using base::json::read_text;

using support::expect_words;
using support::word_refusal;

TEST(DotScopeWords, ReadAndWrittenInIndexOrder) {
  expect_words<ProcessingStyle>(
      {{"sweep", ProcessingStyle::sweep}, {"flow", ProcessingStyle::flow}, {"pulse", ProcessingStyle::pulse}});
  expect_words<Placement>({{"below", Placement::below}, {"menu-bar", Placement::menu_bar}, {"notch", Placement::notch}});
  EXPECT_EQ(read_text<Placement>(R"({"notch": null})").value(), Placement::notch);
}

TEST(DotScopeWords, OtherWordsAndTypesAreRefused) {
  const struct {
    const char* name;
    std::string got;
    const char* error;
  } cases[] = {
      {"a word of case", word_refusal<ProcessingStyle>(R"("Flow")"),
       "unknown variant `Flow`, expected one of `sweep`, `flow`, `pulse` at line 1 column 6"},
      {"the other spelling", word_refusal<Placement>(R"("menu_bar")"),
       "unknown variant `menu_bar`, expected one of `below`, `menu-bar`, `notch` at line 1 column 10"},
      {"a number", word_refusal<Placement>("1"),
       "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.error);
  }
}

constexpr const char* kDefaultText = R"({
  "columns": 43.0,
  "rows": 9.0,
  "spacing": 2.6,
  "width": 112.0,
  "processing_width": 76.0,
  "height": 26.0,
  "braid_speed": 1.0,
  "helix_cycles": 1.6,
  "gain": 1.0,
  "response": 6.5,
  "release": 0.15,
  "history_speed": 150.0,
  "phosphor": 0.6,
  "glow": 1.0,
  "saturation": 1.0,
  "shimmer_pass": 0.55,
  "shimmer": 1.0,
  "transition": 0.3,
  "bounce": 0.15,
  "auto_level": true,
  "auto_release": 3.0,
  "noise_floor": -60.0,
  "processing": "flow",
  "placement": "below",
  "pretend_notch": false,
  "island_spread": 28.0
})";

// Member by member: the padding beside the flags holds whatever was in memory before, so a
// comparison of the whole record would depend on the stack, not on the values.
bool same_bits(const Tuning& a, const Tuning& b) {
  for (const TuningParam& p : PARAMS) {
    if (std::memcmp(&(a.*p.field), &(b.*p.field), sizeof(float)) != 0) return false;
  }
  return a.auto_level == b.auto_level && a.processing == b.processing && a.placement == b.placement &&
         a.pretend_notch == b.pretend_notch;
}

TEST(DotScopeTuning, ReadsSanitisesAndRefusesWholeFiles) {
  support::TempDir dir;
  const auto path = dir / "dot-scope.json";
  const struct {
    const char* name;
    std::string text;
    std::function<void(Tuning&)> expect;  // the change from the defaults
    bool warned;
  } cases[] = {
      {"an empty object", "{}", [](Tuning&) {}, false},
      {"too many dots", R"({"columns": 96, "rows": 15})", [](Tuning& t) { t.columns = 96, t.rows = 10; }, false},
      {"a narrow grid keeps its rows", R"({"columns": 43, "rows": 15})", [](Tuning& t) { t.rows = 15; }, false},
      {"halves round up", R"({"columns": 12.5})", [](Tuning& t) { t.columns = 13; }, false},
      {"below a half rounds down", R"({"columns": 11.4})", [](Tuning& t) { t.columns = 11; }, false},
      {"rows below the range", R"({"rows": 2})", [](Tuning& t) { t.rows = 3; }, false},
      {"the values in field order",
       R"([43, 9, 2.6, 112, 76, 26, 1, 1.6, 1, 6.5, 0.15, 150, 0.6, 1, 1, 0.55, 1, 0.3, 0.15, false, 3, -60,
           "pulse", "notch", true, 28])",
       [](Tuning& t) {
         t.auto_level = false, t.processing = ProcessingStyle::pulse, t.placement = Placement::notch;
         t.pretend_notch = true;
       },
       false},
      {"an unknown key", R"({"gain": 2, "sparkle": [1, 2]})", [](Tuning& t) { t.gain = 2; }, false},
      {"an unknown look", R"({"gain": 2, "processing": "wave"})", [](Tuning&) {}, true},
      {"a null number", R"({"gain": 2, "width": null})", [](Tuning&) {}, true},
      {"rows given twice", R"({"gain": 2, "rows": 4, "rows": 5})", [](Tuning&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::write_file(path, c.text);
    base::log::Capture capture;
    Tuning want;
    c.expect(want);
    EXPECT_EQ(read_file(path), want);
    const auto warnings = capture.find("ignoring an unreadable Dot scope tuning");
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(warnings[0].target, "tavrin::kivra_hud::dot_scope");
      EXPECT_EQ(warnings[0].field("path").value_or(""), path.string());
    }
  }
  {
    // The refusal of a field given twice names the field.
    support::write_file(path, R"({"rows": 4, "rows": 5})");
    base::log::Capture twice;
    EXPECT_EQ(read_file(path), Tuning{});
    const auto warnings = twice.find("ignoring an unreadable Dot scope tuning");
    ASSERT_EQ(warnings.size(), 1u);
    const std::string error = warnings[0].field("error").value_or("");
    EXPECT_NE(error.find("duplicate"), std::string::npos) << error;
    EXPECT_NE(error.find("rows"), std::string::npos) << error;
  }
  base::log::Capture capture;
  EXPECT_EQ(read_file(dir / "missing.json"), Tuning{});
  EXPECT_TRUE(capture.events().empty());
}

TEST(DotScopeTuning, WritesTheShortestFormAndReadsItBackBitForBit) {
  EXPECT_EQ(to_json(Tuning{}), kDefaultText);
  auto back = base::json::read_text<Tuning>(to_json(Tuning{}));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(same_bits(*back, Tuning{}));

  Tuning odd;
  odd.width = std::numeric_limits<float>::quiet_NaN();
  odd.spacing = 1.0f / 3.0f;
  const std::string text = to_json(odd);
  EXPECT_NE(text.find("\"width\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"spacing\": 0.33333334,"), std::string::npos);
  // The null is refused on reading: a non-finite width never comes back as a number.
  EXPECT_FALSE(base::json::read_text<Tuning>(text).has_value());
}

TEST(DotScopeTuning, SanitisingKeepsEveryRowInRange) {
  Tuning wild;
  for (const TuningParam& p : PARAMS) wild.*p.field = std::numeric_limits<float>::infinity();
  wild.gain = -5;
  const Tuning t = sanitized(wild);
  for (const TuningParam& p : PARAMS) {
    SCOPED_TRACE(p.id);
    // An infinity is no number: it takes the default, inside every range.
    if (p.field != &Tuning::gain) {
      EXPECT_EQ(t.*p.field, Tuning{}.*p.field);
    }
  }
  EXPECT_EQ(t.gain, 0.25f);
}

TEST(DotScopeTuning, SliderPositionsMapOntoTheRowsRange) {
  const auto row = [](std::string_view id) -> const TuningParam& {
    for (const TuningParam& p : PARAMS) {
      if (p.id == id) return p;
    }
    throw std::runtime_error("no row");
  };
  const struct {
    std::string_view id;
    float position;
    float value;
  } cases[] = {
      {"dot-rows", 0.5f, 9}, {"dot-noise-floor", 0.5f, -55}, {"dot-rows", 2.0f, 15},
      {"dot-rows", -1.0f, 3}, {"dot-width", 2.0f, 280}, {"dot-noise-floor", -1.0f, -80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Tuning t;
    set_normalized(row(c.id), t, c.position);
    EXPECT_EQ(t.*row(c.id).field, c.value);
  }
  EXPECT_EQ(PARAMS.front().id, "dot-columns");
  EXPECT_EQ(PARAMS.back().id, "dot-island-spread");
}

TEST(DotScopeTuning, SavesThroughLinksAndKeepsTheCacheOnFailure) {
  support::TempDir dir;
  std::filesystem::create_directory(dir / "data");
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_symlink(dir / "elsewhere" / "kept.json", dir / "data" / "dot-scope.json");
  support::ScopedEnv data("TAVRIN_APPLICATION_SUPPORT_DIR", (dir / "data").string());

  Tuning changed;
  changed.rows = 5;
  replace_current(changed);
  EXPECT_EQ(load(), changed);

  Tuning saved;
  saved.glow = 2;
  ASSERT_TRUE(save(saved).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "data" / "dot-scope.json"));
  EXPECT_EQ(support::read_file(dir / "elsewhere" / "kept.json"), to_json(saved) + "\n");
  EXPECT_EQ(read_file(dir / "data" / "dot-scope.json"), saved);
  EXPECT_EQ(load(), changed) << "saving leaves the current tuning alone";

  support::write_file(dir / "plain", "");
  data.set((dir / "plain").string());
  EXPECT_FALSE(save(saved).has_value());
  EXPECT_EQ(load(), changed);
}

}  // namespace
}  // namespace tavrin::kivra_hud::dot_scope
