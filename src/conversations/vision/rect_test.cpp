#include "vision/rect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vision/observations.hpp"

namespace {

using tavrin::vision::Rect;

TEST(VisionRect, BothFormsAndTheirRefusals) {
  const Rect r{1, 2, 3, 4};
  struct Row {
    const char* json;
    std::optional<Rect> rect;
    const char* error;  // the start of the message
  } rows[] = {
      {R"({"x":1,"y":2,"w":3,"h":4})", r, ""},
      {R"({"h":4,"w":3,"y":2,"x":1})", r, ""},
      {"[1, 2, 3, 4]", r, ""},
      {R"({"x":1,"X":"big","xy":null,"":[],"y":2,"w":3,"h":4})", r, ""},
      {"[]", std::nullopt, "invalid length 0, expected struct Rect with 4 elements"},
      {"[1, 2]", std::nullopt, "invalid length 2, expected struct Rect with 4 elements"},
      {"[1, 2, 3, 4, 5]", std::nullopt, "trailing characters"},
      {"{}", std::nullopt, "missing field `x`"},
      {R"({"x":1,"y":2})", std::nullopt, "missing field `w`"},
      {R"({"x":1,"x":"two"})", std::nullopt, "duplicate field `x`"},
      {"null", std::nullopt, "invalid type: null, expected struct Rect"},
      {R"("box")", std::nullopt, "invalid type: string \"box\", expected struct Rect"},
      {R"({"x":"1","y":2,"w":3,"h":4})", std::nullopt, "invalid type: string \"1\", expected f32"},
      {R"([1, 2, true, 4])", std::nullopt, "invalid type: boolean `true`, expected f32"},
  };
  for (const auto& row : rows) {
    auto got = base::json::read_text<Rect>(row.json);
    if (row.rect) {
      ASSERT_TRUE(got.has_value()) << row.json << ": " << got.error().message();
      EXPECT_EQ(*got, *row.rect) << row.json;
    } else {
      ASSERT_FALSE(got.has_value()) << row.json;
      EXPECT_EQ(got.error().message().rfind(row.error, 0), 0u) << row.json << ": " << got.error().message();
    }
  }
}

TEST(VisionRect, NumbersBecomeFloatsWithoutARange) {
  auto got = base::json::read_text<Rect>(R"([-1.5, 0, 1e300, -1e300])");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->x, -1.5f);
  EXPECT_EQ(got->w, std::numeric_limits<float>::infinity());
  EXPECT_EQ(got->h, -std::numeric_limits<float>::infinity());
  got = base::json::read_text<Rect>(R"([18446744073709551615, -9223372036854775808, 16777217, 3.4028235e38])");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->x, 18446744073709551615.0f);
  EXPECT_EQ(got->y, -9223372036854775808.0f);
  EXPECT_EQ(got->w, 16777216.0f);
  EXPECT_EQ(got->h, std::numeric_limits<float>::max());
}

TEST(VisionRect, WrittenCompactInKeyOrderWithNullForNonFinite) {
  struct Row {
    const char* name;
    Rect rect;
    const char* json;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Row rows[] = {
      {"plain", {0.1f, 0.25f, 1, 0}, R"({"x":0.1,"y":0.25,"w":1.0,"h":0.0})"},
      {"not a number", {1, 2, nan, 4}, R"({"x":1.0,"y":2.0,"w":null,"h":4.0})"},
      {"infinities", {-inf, inf, 0.3f, 1e-7f}, R"({"x":null,"y":null,"w":0.3,"h":1e-7})"},
  };
  for (const Row& row : rows) {
    auto text = base::json::write_text(row.rect, base::json::Style::compact);
    ASSERT_TRUE(text) << row.name;
    EXPECT_EQ(*text, row.json) << row.name;
  }
  // The shortest form reads back to the same float.
  const Rect odd{0.1f + 0.2f, 1.0f / 3.0f, 16777216.0f, -2.5e-38f};
  auto back = base::json::read_text<Rect>(*base::json::write_text(odd, base::json::Style::compact));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, odd);
}

TEST(VisionRect, OcrNameTextThenConfidence) {
  const tavrin::vision::OcrName name{"Ada \"Countess\" Lovelace", 0.875f};
  EXPECT_EQ(*base::json::write_text(name, base::json::Style::compact),
            R"({"text":"Ada \"Countess\" Lovelace","confidence":0.875})");
  EXPECT_EQ(*base::json::read_text<tavrin::vision::OcrName>(R"({"confidence":0.875,"text":"Ada \"Countess\" Lovelace"})"),
            name);
  EXPECT_EQ(*base::json::write_text(tavrin::vision::OcrName{"x", std::numeric_limits<float>::quiet_NaN()},
                                    base::json::Style::compact),
            R"({"text":"x","confidence":null})");
}

}  // namespace
