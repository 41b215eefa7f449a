// The reading rules of the speaker and print records, and the forms their writers give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.hpp"
#include "speaker_id/library.hpp"

namespace tavrin::speaker_id::library {
namespace {

// The error of reading `json` as T (the message, without its position), or "" when it reads.
template <class T>
std::string refusal(const std::string& json) {
  auto got = base::json::read_text<T>(json);
  return got ? "" : got.error().message();
}

template <class T>
std::string written(const T& value) {
  return base::json::write_text(value, base::json::Style::compact).value();
}

TEST(PrintRecords, ReadingRules) {
  struct Row {
    const char* json;
    const char* error;  // the start of the message; "" reads
  } rows[] = {
      {R"({"embedding":[1,2.5,-3]})", ""},
      {R"({"embedding":[],"quality":null,"speech_seconds":null,"extra":{"deep":[1]}})", ""},
      {R"({"quality":0.5})", "missing field `embedding`"},
      {R"({"embedding":[1],"embedding":[2]})", "duplicate field `embedding`"},
      {R"({"embedding":[1]} {})", "trailing characters"},
      {R"({"embedding":["1"]})", "invalid type: string \"1\", expected f32"},
      {R"([[1],0.5])", ""},
      {R"([])", "invalid length 0, expected struct Print with 3 elements"},
      {"5", "invalid type: integer `5`, expected struct Print"},
  };
  for (const Row& row : rows) EXPECT_EQ(refusal<Print>(row.json).rfind(row.error, 0), 0u) << row.json << ": " << refusal<Print>(row.json);
  auto print = base::json::read_text<Print>(R"([[1,2],0.5])").value();
  EXPECT_EQ(print.embedding, (std::vector<float>{1, 2}));
  EXPECT_EQ(print.quality, 0.5f);
  EXPECT_FALSE(print.speech_seconds);
  EXPECT_EQ(written(Print{{0.1f, 1.0f}, std::nullopt, 12.6f}), R"({"embedding":[0.1,1.0],"speech_seconds":12.6})");
}

TEST(ProfileRecords, DefaultsAndRequiredFields) {
  auto bare = base::json::read_text<Profile>(R"({"id":"a","name":"Ilo","created_at_ms":5})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_voiceprint());
  EXPECT_TRUE(bare->model_version.empty());
  EXPECT_TRUE(bare->faceprints.empty());
  EXPECT_FALSE(bare->source);
  EXPECT_EQ(refusal<Profile>(R"({"id":"a","name":"Ilo"})"), "missing field `created_at_ms`");
  EXPECT_EQ(refusal<Profile>(R"({"id":"a","id":"b","name":"Ilo","created_at_ms":5})"), "duplicate field `id`");
  EXPECT_EQ(refusal<Profile>(R"({"id":"a","name":"Ilo","created_at_ms":-1})").rfind("invalid value: integer `-1`", 0), 0u);
  EXPECT_EQ(refusal<Profile>(R"({"id":"a","name":"Ilo","created_at_ms":1.5})").rfind("invalid type: floating point", 0), 0u);
  // As serde reads a sequence: the defaulted fields after the end take their defaults, up to the
  // first required one.
  EXPECT_EQ(refusal<Profile>(R"(["a","Ilo"])"), "invalid length 7, expected struct Profile with 9 elements");
  EXPECT_EQ(refusal<Profile>(R"("x")"), "invalid type: string \"x\", expected struct Profile");

  auto face = base::json::read_text<FacePrint>(R"({"model_version":"sface-2021dec","embedding":[1]})");
  ASSERT_TRUE(face);
  EXPECT_EQ(face->created_at_ms, 0u);
  EXPECT_EQ(face->observations, 0u);
  EXPECT_EQ(refusal<FacePrint>(R"({"model_version":"m","embedding":[1],"observations":4294967295})"), "");
  EXPECT_EQ(refusal<FacePrint>(R"({"model_version":"m","embedding":[1],"observations":4294967296})")
                .rfind("invalid value: integer `4294967296`, expected u32", 0),
            0u);
  EXPECT_EQ(refusal<FacePrint>(R"({"embedding":[1]})"), "missing field `model_version`");
  EXPECT_EQ(refusal<FacePrint>(R"({"model_version":"m"})"), "missing field `embedding`");
}

TEST(ProfileRecords, WrittenWithTheirKeysInOrderAndTheAbsentOnesLeftOut) {
  Profile profile;
  profile.id = "abc";
  profile.name = "Ilo \"Varm\"";
  profile.created_at_ms = 7;
  EXPECT_EQ(written(profile), R"({"id":"abc","name":"Ilo \"Varm\"","model_version":"","embedding":[],"created_at_ms":7})");
  profile.embedding = {std::numeric_limits<float>::quiet_NaN(), 0.5f};
  profile.quality = 0.25f;
  profile.faceprints.push_back(FacePrint{"sface-2021dec", {1.0f}, 2, 3, MeetingOrigin{"m1", "system", "S0"}});
  profile.source = FileOrigin{"d1g"};
  EXPECT_EQ(written(profile),
            R"({"id":"abc","name":"Ilo \"Varm\"","model_version":"","embedding":[null,0.5],"quality":0.25,)"
            R"("faceprints":[{"model_version":"sface-2021dec","embedding":[1.0],"observations":2,"created_at_ms":3,)"
            R"("source":{"meeting":"m1","track":"system","speaker":"S0"}}],"created_at_ms":7,"source":{"file":"d1g"}})");
  Stored stored{2, {}};
  EXPECT_EQ(written(stored), R"({"version":2,"speakers":[]})");
  EXPECT_EQ(refusal<Stored>(R"({"version":2})"), "missing field `speakers`");
}

// The field writers' forms that the sealed records share: a skipped first field leaves no comma, a
// float that is not finite is null, an empty list is "[]".
TEST(FieldWriters, SkippedFieldsNonFiniteFloatsAndEmptyLists) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(written(Print{{}, std::nullopt, std::nullopt}), R"({"embedding":[]})");
  EXPECT_EQ(written(Print{{nan, -inf, 0.1f, 1e-7f, 3.4028235e38f}, nan, 2.0f}),
            R"({"embedding":[null,null,0.1,1e-7,3.4028235e38],"quality":null,"speech_seconds":2.0})");
  FacePrint face{"m", {}, 0, 0, std::nullopt};
  EXPECT_EQ(written(face), R"({"model_version":"m","embedding":[],"observations":0,"created_at_ms":0})");
  // A float's shortest text reads back to the same float.
  for (float value : {0.1f, 1.0f / 3.0f, 16777217.0f, 1e-45f, 123456.789f}) {
    const std::string text = written(Print{{value}, {}, {}});
    EXPECT_EQ(base::json::read_text<Print>(text).value().embedding[0], value) << text;
  }
}

TEST(OriginRecords, MeetingFirstThenFileOrNeither) {
  auto meeting = base::json::read_text<Origin>(R"({"meeting":"m","track":"system","speaker":"S","file":"f"})");
  ASSERT_TRUE(meeting);
  EXPECT_EQ(*meeting, Origin(MeetingOrigin{"m", "system", "S"}));
  auto file = base::json::read_text<Origin>(R"({"file":"f","meeting":"m"})");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, Origin(FileOrigin{"f"}));
  for (const char* json : {R"({"meeting":"m"})", R"({})", R"("f")", R"({"file":5})"}) {
    EXPECT_EQ(refusal<Origin>(json), "data did not match any variant of untagged enum Origin") << json;
  }
  EXPECT_EQ(written(Origin(FileOrigin{"f"})), R"({"file":"f"})");
}

}  // namespace
}  // namespace tavrin::speaker_id::library
