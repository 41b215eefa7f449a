#include "transcription/language_id/model.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "transcription/language_id/tiny_model_test.hpp"

namespace tavrin::transcription::language_id::model {
namespace {

class LanguageModel : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& bytes) {
    const auto path = dir_ / "ambernet.onnx";
    support::write_file(path, bytes);
    return path;
  }
  support::TempDir dir_;
};

TEST_F(LanguageModel, ClipsRunWithTheShortestReadyPlanAndTheirRealLength) {
  auto detector = LanguageDetector::load(write(testing::tiny_model()), 1);
  ASSERT_TRUE(detector) << detector.error().alternate();
  detector->wait_for_shorter_plans();
  struct Case {
    const char* name;
    std::size_t count;
    float planned;
    float length;
  };
  for (const Case& c : {Case{"one sample", 1, 32'000, 1}, Case{"two seconds", 32'000, 32'000, 32'000},
                        Case{"just over two seconds", 32'001, 64'000, 32'001},
                        Case{"four seconds", 64'000, 64'000, 64'000},
                        Case{"over eight seconds", 200'000, 128'000, 128'000}}) {
    SCOPED_TRACE(c.name);
    const std::vector<float> samples(c.count, 0.5F);
    EXPECT_EQ(detector->plan_length(c.count), static_cast<std::size_t>(c.planned));
    auto scores = detector->scores(samples);
    ASSERT_TRUE(scores) << scores.error().alternate();
    EXPECT_EQ(scores->size(), LANGUAGE_COUNT);
    // Only the first 8 s reach the model.
    EXPECT_FLOAT_EQ((*scores)[0], 0.5F * c.length);
    EXPECT_EQ((*scores)[1], c.length);
    EXPECT_EQ((*scores)[2], c.planned);
  }
}

TEST_F(LanguageModel, RefusesNoAudioAndAModelWithTheWrongScoreCount) {
  auto detector = LanguageDetector::load(write(testing::tiny_model()), 1);
  ASSERT_TRUE(detector);
  detector->wait_for_shorter_plans();
  EXPECT_EQ(detector->scores({}).error().message(), "no audio to identify");

  auto five = LanguageDetector::load(write(testing::tiny_model({}, 5)), 1);
  ASSERT_TRUE(five);
  five->wait_for_shorter_plans();
  const std::vector<float> samples(100, 0.1F);
  EXPECT_EQ(five->scores(samples).error().message(), "the language detector gave 5 scores");
}

TEST_F(LanguageModel, UnreadableFileNamesThePath) {
  const auto path = write("not a model at all");
  auto detector = LanguageDetector::load(path, 1);
  ASSERT_FALSE(detector);
  EXPECT_TRUE(detector.error().alternate().starts_with("could not load " + path.string() + ": "))
      << detector.error().alternate();
}

TEST_F(LanguageModel, RunsOnAPoolWithTheSameScores) {
  auto single = LanguageDetector::load(write(testing::tiny_model()), 1);
  auto pooled = LanguageDetector::load(dir_ / "ambernet.onnx", 8);
  ASSERT_TRUE(single && pooled);
  EXPECT_EQ(pooled->threads(), 4u);
  single->wait_for_shorter_plans();
  pooled->wait_for_shorter_plans();
  std::vector<float> samples(50'000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 7) * 0.01F;
  EXPECT_EQ(*single->scores(samples), *pooled->scores(samples));
}

TEST(LanguageModelPool, ThreadsFollowTheCores) {
  for (auto [cores, threads] : std::initializer_list<std::pair<std::size_t, std::size_t>>{
           {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {7, 3}, {8, 4}, {64, 4}}) {
    EXPECT_EQ(pool_threads(cores), threads) << cores << " cores";
  }
}

}  // namespace
}  // namespace tavrin::transcription::language_id::model
