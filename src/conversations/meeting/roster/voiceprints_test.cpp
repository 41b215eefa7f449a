#include "meeting/roster/voiceprints.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "speaker_id/vault.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::roster {
namespace {

namespace fs = std::filesystem;

template <class T>
std::string refusal(const std::string& json) {
  auto got = base::json::read_text<T>(json);
  return got ? "" : got.error().message();
}

TEST(VoiceThreshold, ExternallyTaggedCases) {
  struct Row {
    const char* json;
    std::optional<Threshold> threshold;
    const char* error;
  } rows[] = {
      {R"({"at":1})", Threshold::at(1.0), ""},
      {R"({"at":0.62})", Threshold::at(0.62), ""},
      {R"("unusable")", Threshold::unusable(), ""},
      {R"({"unusable":null})", Threshold::unusable(), ""},
      {R"("unstated")", Threshold::unstated(), ""},
      {R"({"unstated":null})", Threshold::unstated(), ""},
      {R"("at")", std::nullopt, "invalid type: unit variant, expected newtype variant"},
      {R"("later")", std::nullopt, "unknown variant `later`, expected one of `at`, `unusable`, `unstated`"},
      {R"({"later":1})", std::nullopt, "unknown variant `later`, expected one of `at`, `unusable`, `unstated`"},
      {R"({"at":"0.5"})", std::nullopt, "invalid type: string \"0.5\", expected f64"},
      {R"({"unusable":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
      {R"({"at":1,"unusable":null})", std::nullopt, "invalid value: map, expected map with a single key"},
      {"0.5", std::nullopt, "invalid type: floating point `0.5`, expected enum VoiceThreshold"},
  };
  for (const Row& row : rows) {
    auto got = base::json::read_text<Threshold>(row.json);
    if (row.threshold) {
      ASSERT_TRUE(got) << row.json << ": " << got.error().message();
      EXPECT_EQ(*got, *row.threshold) << row.json;
    } else {
      ASSERT_FALSE(got) << row.json;
      EXPECT_EQ(got.error().message(), row.error) << row.json;
    }
  }
  auto text = [](const Threshold& t) { return base::json::write_text(t, base::json::Style::compact).value(); };
  EXPECT_EQ(text(Threshold::at(0.62)), R"({"at":0.62})");
  EXPECT_EQ(text(Threshold::unusable()), R"("unusable")");
  EXPECT_EQ(text(Threshold::unstated()), R"("unstated")");
}

TEST(KeptVoiceprints, StoredFormReadAndWritten) {
  Voiceprints prints;
  prints.model_version = "redimnet2-b6-vb2-vox2-lm";
  prints.dimension = 2;
  prints.threshold = Threshold::at(0.62);
  prints.speakers["SPEAKER_01"] = Print{{0.5f, 1.0f}, std::nullopt, 3.5f};
  prints.speakers["SPEAKER_00"] = Print{{0.25f, -1.0f}, 0.75f, 12.6f};
  const Kept kept{std::nullopt, prints};
  const std::string text = write_kept(kept).value();
  EXPECT_EQ(text, R"({"microphone":{"model_version":"redimnet2-b6-vb2-vox2-lm","dimension":2,"threshold":{"at":0.62},)"
                  R"("speakers":{"SPEAKER_00":{"embedding":[0.25,-1.0],"quality":0.75,"speech_seconds":12.6},)"
                  R"("SPEAKER_01":{"embedding":[0.5,1.0],"speech_seconds":3.5}}}})");
  auto back = parse_kept(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, kept);
  EXPECT_FALSE(back->system);

  EXPECT_EQ(parse_kept(R"({"system":null})").value(), Kept{});
  EXPECT_EQ(parse_kept(R"({})").value(), Kept{});
  EXPECT_EQ(parse_kept(R"({"system":null,"system":null})").error().message(), "duplicate field `system`");
  EXPECT_EQ(refusal<Voiceprints>(R"({"model_version":"m","dimension":1,"speakers":{}})"), "missing field `threshold`");
  EXPECT_EQ(refusal<Voiceprints>(R"({"model_version":"m","dimension":-1,"threshold":"unstated","speakers":{}})")
                .rfind("invalid value: integer `-1`, expected u64", 0),
            0u);
  EXPECT_EQ(refusal<Voiceprints>(R"({"model_version":"m","dimension":1,"threshold":"unstated","speakers":{"A":{}}})"),
            "missing field `embedding`");
  EXPECT_EQ(refusal<Kept>("[]"), "");
  EXPECT_EQ(refusal<Kept>("5"), "invalid type: integer `5`, expected struct Kept");
}

TEST(ServiceVoiceprints, TheRepliesPrintsAndThreshold) {
  const std::string good = R"("speakers":{"A":{"embedding":[1,0.5],"quality":0.9,"speech_seconds":"long"}})";
  struct Row {
    std::string reply;
    std::optional<Threshold> threshold;  // none: no prints at all
  } rows[] = {
      {R"({"model_version":"m","dimension":2,"recommended_threshold":0.62,)" + good + "}", Threshold::at(0.62)},
      {R"({"model_version":"m","dimension":2,"recommended_threshold":1,)" + good + "}", Threshold::at(1.0)},
      {R"({"model_version":"m","dimension":2,"recommended_threshold":"0.62",)" + good + "}", Threshold::unusable()},
      {R"({"model_version":"m","dimension":2,"recommended_threshold":null,)" + good + "}", Threshold::unusable()},
      {R"({"model_version":"m","dimension":2,)" + good + "}", Threshold::unstated()},
      {R"({"model_version":"m","dimension":2.0,)" + good + "}", std::nullopt},
      {R"({"model_version":"m","dimension":192.0,)" + good + "}", std::nullopt},
      {R"({"model_version":"m","dimension":-1,)" + good + "}", std::nullopt},
      {R"({"model_version":"m","dimension":"2",)" + good + "}", std::nullopt},
      {R"({"model_version":5,"dimension":2,)" + good + "}", std::nullopt},
      {R"({"model_version":"m","dimension":2,"speakers":[]})", std::nullopt},
      {R"({"model_version":"m","dimension":3,)" + good + "}", std::nullopt},  // one short, the only one
      {R"({"model_version":"m","dimension":2,"speakers":{"A":{"embedding":[1,"x"]}}})", std::nullopt},
      {R"({"model_version":"m","dimension":0,"speakers":{"A":{"embedding":[]}}})", std::nullopt},
      {R"("prints")", std::nullopt},
  };
  for (const Row& row : rows) {
    auto parsed = parse_voiceprints(base::json::Value::parse(row.reply));
    if (!row.threshold) {
      EXPECT_FALSE(parsed) << row.reply;
      continue;
    }
    ASSERT_TRUE(parsed) << row.reply;
    EXPECT_EQ(parsed->threshold, *row.threshold) << row.reply;
    EXPECT_EQ(parsed->model_version, "m");
    EXPECT_EQ(parsed->dimension, 2u);
    ASSERT_EQ(parsed->speakers.size(), 1u);
    EXPECT_EQ(parsed->speakers.at("A"), (Print{{1.0f, 0.5f}, 0.9f, std::nullopt}));
  }

  // A malformed speaker is left out, the others stay.
  auto mixed = parse_voiceprints(base::json::Value::parse(
      R"({"model_version":"m","dimension":2,"speakers":{"short":{"embedding":[1]},"B":{"embedding":[0,1]},"bad":5}})"));
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->speakers.size(), 1u);
  EXPECT_TRUE(mixed->speakers.contains("B"));
  EXPECT_FALSE(parse_print(2, "X", base::json::Value::parse(R"({"embedding":[1e300,1]})")));
}

class KeptVoiceprintsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    speaker_id::keystore::install_store_for_tests(store_);
    fs::create_directories(meeting_);
  }
  void TearDown() override { speaker_id::keystore::install_store_for_tests(nullptr); }

  std::shared_ptr<speaker_id::keystore::MemoryStore> store_ = std::make_shared<speaker_id::keystore::MemoryStore>();
  support::TempDir data_;
  fs::path meeting_ = data_ / "meetings" / "m1";
};

TEST_F(KeptVoiceprintsFile, SealedForItsMeetingAndDeletedWhenEmpty) {
  auto none = read_kept_voiceprints(meeting_, "m1", data_.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(store_->reads(), 0);

  Voiceprints prints{"m", 1, Threshold::unstated(), {{"A", Print{{1.0f}, {}, {}}}}};
  const Kept kept{prints, std::nullopt};
  ASSERT_TRUE(write_kept_voiceprints(meeting_, "m1", data_.path(), kept));
  EXPECT_EQ(support::read_file(meeting_ / "voiceprints.sealed").substr(0, 4), "QSV1");
  EXPECT_EQ(read_kept_voiceprints(meeting_, "m1", data_.path()).value(), kept);

  // Copied into another meeting's folder it no longer opens.
  const fs::path other = data_ / "meetings" / "m2";
  fs::create_directories(other);
  fs::copy_file(meeting_ / "voiceprints.sealed", other / "voiceprints.sealed");
  auto copied = read_kept_voiceprints(other, "m2", data_.path());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().causes().at(0), "The file was sealed with another key, or was changed since");

  ASSERT_TRUE(write_kept_voiceprints(meeting_, "m1", data_.path(), Kept{}));
  EXPECT_FALSE(fs::exists(meeting_ / "voiceprints.sealed"));
  EXPECT_TRUE(write_kept_voiceprints(meeting_, "m1", data_.path(), Kept{}));
}

TEST_F(KeptVoiceprintsFile, AFileWithoutItsKeyIsAnError) {
  ASSERT_TRUE(speaker_id::vault::seal(meeting_ / "voiceprints.sealed", speaker_id::vault::Key(), "meeting:m1", "{}"));
  auto lost = read_kept_voiceprints(meeting_, "m1", data_.path());
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "Their key is missing from the system keyring");
}

}  // namespace
}  // namespace tavrin::meeting::roster
