#include "control/vocabulary_edit.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::dictation::vocabulary {
namespace {

namespace json = base::json;

std::string text_of(const Vocabulary& v) { return json::write_text(v, json::Style::compact).value(); }

TEST(Vocabulary, EditCommands) {
  using control::command::VocabularyAdd;
  using control::command::VocabularyRemove;
  Vocabulary v;
  struct Step {
    control::ControlCommand command;
    const char* message;
    bool changed;
  };
  const Step steps[] = {
      {VocabularyAdd{"  Kubernetes ", {}}, "Added “Kubernetes”", true},
      {VocabularyAdd{"kubernetes", {"cue bernetes, kuber netties", " , "}}, "Added spellings to “kubernetes”", true},
      {VocabularyAdd{"KUBERNETES", {"Cue Bernetes"}}, "“KUBERNETES” is already in the vocabulary", false},
      {VocabularyAdd{"New York", {}}, "Added “New York”", true},
      {VocabularyRemove{" NEW   YORK "}, "Removed “NEW YORK”", true},
      {VocabularyRemove{"Boston"}, "“Boston” isn't in the vocabulary", false},
  };
  for (const Step& step : steps) {
    auto reply = apply_edit(v, step.command);
    ASSERT_TRUE(reply) << step.message << ": " << reply.error().message;
    EXPECT_EQ(reply->message, step.message);
    EXPECT_EQ(reply->changed, step.changed) << step.message;
  }
  EXPECT_EQ(text_of(v), R"([{"term":"Kubernetes","sounds_like":["cue bernetes","kuber netties"]}])");

  auto refused = apply_edit(v, VocabularyAdd{"  ", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (control::payload::Error{"invalid-value", "a vocabulary term can't be empty"}));
  auto other = apply_edit(v, control::command::VocabularyList{});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), (control::payload::Error{"internal", "not a vocabulary edit"}));
}

}  // namespace
}  // namespace tavrin::dictation::vocabulary
