#pragma once
// A transcriber for the dictation tests: answers every submission at once with one text and
// counts the samples it was given.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "dictation/handoff.hpp"

namespace tavrin::recognition::testing {

class ScriptedTranscriber : public dictation::Transcriber {
 public:
  using Answer = std::expected<dictation::TranscriptionAnswer, dictation::Error>;
  class Done : public dictation::PendingTranscription {
   public:
    explicit Done(Answer answer) : answer_(std::move(answer)) {}
    Answer wait() override { return answer_; }
    void abandon() override {}

   private:
    Answer answer_;
  };

  explicit ScriptedTranscriber(std::string text) : text_(std::move(text)) {}
  std::unique_ptr<dictation::PendingTranscription> submit(std::vector<float> samples,
                                                          std::shared_ptr<dictation::JobControl>) override {
    submitted.push_back(samples.size());
    return std::make_unique<Done>(dictation::TranscriptionAnswer{text_, 5});
  }
  std::vector<std::size_t> submitted;

 private:
  std::string text_;
};

}  // namespace tavrin::recognition::testing
