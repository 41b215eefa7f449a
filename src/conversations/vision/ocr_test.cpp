#include "vision/ocr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "vision/fakes_test.hpp"

namespace tavrin::vision::ocr {
namespace {

const RgbImage kFrame = RgbImage::filled(800, 600, 40, 40, 40);

TEST(NameRules, TileLabelsAreCleanedOfRolesAndDecorations) {
  struct Row {
    const char* text;
    std::optional<std::string> name;
  };
  const Row rows[] = {
      {"Anna Berg (Host)", "Anna Berg"},
      {"Anna Berg (Host, me)", "Anna Berg"},
      {"Anna Berg (Tartu)", "Anna Berg (Tartu)"},
      {"Ivan [организатор] (вы)", "Ivan"},
      {"• Anna  Smith  •", "Anna Smith"},
      {"Anna)", "Anna)"},
      {"Mari (külaline / Esitleb)", "Mari"},
      {"J", std::nullopt},
      {"-", std::nullopt},
      {"Recording", std::nullopt},
      {"LIVE TRANSCRIPT", std::nullopt},
      {"Powered by Teams", std::nullopt},
      {"(Host)", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(clean_tile_name(row.text), row.name) << row.text;
}

TEST(NameRules, CaptionNamesReadAsAPersonsName) {
  struct Row {
    const char* text;
    std::optional<std::string> name;
  };
  const Row rows[] = {
      {"Jane Roe", "Jane Roe"},        {"Jane", "Jane"},          {"jane", std::nullopt},
      {"Room 204", std::nullopt},      {"Jane Roe (Host)", "Jane Roe"}, {"City Council Meeting", std::nullopt},
      {"Board.", std::nullopt},        {"www.example", std::nullopt}, {"Acme Example.com", std::nullopt},
      {"A B", std::nullopt},           {"One Two Three Four Five", std::nullopt}, {"J. R. R. T", std::nullopt},
      {"Мария Иванова", "Мария Иванова"},
  };
  for (const Row& row : rows) EXPECT_EQ(person_name(row.text), row.name) << row.text;

  struct Distance {
    const char* a;
    const char* b;
    std::size_t d;
  };
  const Distance distances[] = {{"", "", 0}, {"Kristian", "Kristjan", 1}, {"Kristian", "Kristjann", 2},
                                {"Jüri", "Juri", 1}, {"Анна", "Анн", 1}, {"abc", "", 3}};
  for (const Distance& d : distances) EXPECT_EQ(edit_distance(d.a, d.b), d.d) << d.a << " / " << d.b;
}

TEST(TextLines, WordsJoinWhenCloseAndLevel) {
  struct Row {
    const char* name;
    std::vector<TextBox> boxes;
    std::vector<TextBox> lines;
  };
  const Row rows[] = {
      {"4 pixels apart: one line",
       {{"a", 10, 10, 40, 20, 0.9F}, {"b", 54, 10, 30, 20, 0.8F}},
       {{"a b", 10, 10, 74, 20, 0.8F}}},
      {"taken from the left whatever their order",
       {{"b", 54, 12, 30, 20, 0.95F}, {"a", 10, 10, 40, 20, 0.9F}},
       {{"a b", 10, 10, 74, 22, 0.9F}}},
      {"2 x J apart: a new line",
       {{"a", 10, 10, 40, 20, 0.9F}, {"b", 90, 10, 30, 20, 0.8F}},
       {{"a", 10, 10, 40, 20, 0.9F}, {"b", 90, 10, 30, 20, 0.8F}}},
      {"a slight overlap joins",
       {{"a", 10, 10, 40, 20, 0.9F}, {"b", 45, 10, 30, 20, 0.9F}},
       {{"a b", 10, 10, 65, 20, 0.9F}}},
      {"a lower centre: a new line",
       {{"a", 10, 10, 40, 20, 0.9F}, {"b", 54, 24, 30, 20, 0.9F}},
       {{"a", 10, 10, 40, 20, 0.9F}, {"b", 54, 24, 30, 20, 0.9F}}},
  };
  for (const Row& row : rows) EXPECT_EQ(merge_lines(row.boxes), row.lines) << row.name;
}

TEST(NameReading, LowAreasAreReadAtTwiceTheirSize) {
  struct Row {
    float h;
    std::pair<std::uint32_t, std::uint32_t> read;
  };
  const Row rows[] = {{40, {400, 80}}, {47, {400, 94}}, {48, {200, 48}}, {44.5F, {400, 90}}};
  for (const Row& row : rows) {
    fakes_test::FakeReader reader(fakes_test::answer("Anna"));
    read_tile_name(kFrame, {100, 100, 200, row.h}, &reader);
    ASSERT_EQ(reader.log().sizes.size(), 1u);
    EXPECT_EQ(reader.log().sizes[0], row.read) << row.h;
  }
  // An area outside the frame is never read.
  fakes_test::FakeReader reader(fakes_test::answer("Anna"));
  EXPECT_FALSE(read_tile_name(kFrame, {900, 100, 200, 40}, &reader));
  EXPECT_FALSE(read_caption_name(kFrame, {100, 700, 200, 40}, reader));
  EXPECT_EQ(reader.calls(), 0);
  EXPECT_FALSE(read_tile_name(kFrame, {100, 100, 200, 40}, nullptr));
}

TEST(NameReading, TheTileLineFurthestLeftAndLowestWins) {
  using Boxes = std::vector<TextBox>;
  struct Row {
    const char* name;
    Boxes boxes;
    std::optional<OcrName> expected;
  };
  const Row rows[] = {
      {"roles dropped", {{"Anna Berg (Host, me)", 4, 40, 200, 30, 0.8F}}, OcrName{"Anna Berg", 0.8F}},
      {"the lower line beats the upper", {{"Meeting", 4, 2, 100, 30, 0.9F}, {"Mari", 4, 50, 100, 30, 0.9F}},
       OcrName{"Mari", 0.9F}},
      {"equal lines at one place: the later", {{"Mari", 4, 40, 100, 30, 0.9F}, {"Jaan", 4, 40, 100, 30, 0.9F}},
       OcrName{"Jaan", 0.9F}},
      {"a far-right sure line loses to a near-left one", {{"Mari", 300, 40, 80, 30, 0.9F}, {"Jaan", 4, 40, 80, 30, 0.8F}},
       OcrName{"Jaan", 0.8F}},
      {"no line is a name", {{"Recording", 4, 40, 100, 30, 0.99F}}, std::nullopt},
      {"nothing read", {}, std::nullopt},
  };
  for (const Row& row : rows) {
    fakes_test::FakeReader reader([&](const RgbImage&) { return row.boxes; });
    EXPECT_EQ(read_tile_name(kFrame, {0, 0, 200, 40}, &reader), row.expected) << row.name;
  }
  fakes_test::FakeReader failing(fakes_test::answer("Anna"));
  failing.fail = true;
  EXPECT_FALSE(read_tile_name(kFrame, {0, 0, 200, 40}, &failing));
}

TEST(NameReading, CaptionsNeedASureLineThatReadsAsAName) {
  using Boxes = std::vector<TextBox>;
  struct Row {
    const char* name;
    Boxes boxes;
    std::optional<OcrName> expected;
  };
  const Row rows[] = {
      {"0.71 is never taken", {{"Jane Roe", 4, 4, 100, 30, 0.71F}}, std::nullopt},
      {"0.72 is", {{"Jane Roe", 4, 4, 100, 30, 0.72F}}, OcrName{"Jane Roe", 0.72F}},
      {"the surest name wins", {{"Jane Roe", 4, 4, 100, 30, 0.95F}, {"Mari Tamm", 4, 80, 100, 30, 0.8F}},
       OcrName{"Jane Roe", 0.95F}},
      {"of equal ones the later", {{"Jane Roe", 4, 4, 100, 30, 0.9F}, {"Mari Tamm", 4, 80, 100, 30, 0.9F}},
       OcrName{"Mari Tamm", 0.9F}},
      {"a room is no name", {{"Room 204", 4, 4, 100, 30, 0.99F}}, std::nullopt},
  };
  for (const Row& row : rows) {
    fakes_test::FakeReader reader([&](const RgbImage&) { return row.boxes; });
    EXPECT_EQ(read_caption_name(kFrame, {0, 0, 300, 200}, reader), row.expected) << row.name;
  }
}

TEST(NameReading, NearNamesWithinTwoEditsAfterDecomposition) {
  const std::vector<std::string> known = {"Anna", "  Annas ", "Annabel", "   ", "", "\xEF\xAC\x81na", "Ana"};
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"Anna", 0}, {"Annas", 1}, {"\xEF\xAC\x81na", 2}, {"Ana", 1}};
  EXPECT_EQ(near_names("Anna", known), expected);
  // The "fi" ligature decomposes to f and i; the result keeps the name as it was known.
  const auto ligature = near_names("fina", known);
  EXPECT_NE(std::ranges::find(ligature, std::pair<std::string, std::size_t>{"\xEF\xAC\x81na", 0}), ligature.end());
}

}  // namespace
}  // namespace tavrin::vision::ocr
