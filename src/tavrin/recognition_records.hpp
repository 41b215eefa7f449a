#pragma once
// The cloud service's answers that transcription reads: the speech-to-text answer (`Response`
// and its `Word`s), the recognition upload answers (`Multipart`, `Part`, `Created`) and the job
// status with its result (`Status`, `JobError`, `RayResult`, `Segment`, `RayWord`). The app only
// reads them. A job's result is turned into a `Response`, so both roads end in one record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/report.hpp"

namespace tavrin::tavrin::recognition {

struct Word {
  std::string text;
  std::string type;  // "word" or empty for words; spacing and events carry other kinds
  std::optional<double> start;  // seconds
  std::optional<double> end;
  std::optional<std::string> speaker_id;
};

struct Response {
  std::string text;
  std::vector<Word> words;
};

struct Created {
  std::string job_id;
};

struct Multipart {
  std::string upload_id;
  std::optional<std::uint64_t> part_size;
};

struct Part {
  std::string etag;
};

struct JobError {
  std::string code;
  std::optional<std::string> detail;
};

struct RayWord {
  std::optional<std::string> word_with_punctuation;
  std::optional<std::string> word;
  std::optional<double> start;
  std::optional<double> end;
};

struct Segment {
  std::optional<std::string> speaker;
  std::optional<std::string> speaker_id;
  std::vector<RayWord> words;
};

struct RayResult {
  std::vector<Segment> segments;
  std::optional<std::string> text;
  base::json::Value speaker_embeddings;  // kept whole for speaker identification; null when absent
};

struct Status {
  std::string state;  // "succeeded", "failed" and "cancelled" end a job
  std::optional<bool> is_complete;
  std::optional<std::uint32_t> part_count;
  std::optional<bool> result_is_combined;
  std::optional<RayResult> result;
  std::optional<JobError> error;
};

// Each reader takes a whole answer body: one JSON value with only white space after it.
base::json::Result<Response> read_response(std::string_view body);
base::json::Result<Created> read_created(std::string_view body);
base::json::Result<Multipart> read_multipart(std::string_view body);
base::json::Result<Part> read_part(std::string_view body);
base::json::Result<Status> read_status(std::string_view body);

// A job's result in the speech-to-text answer's shape: each word with text (the punctuated form,
// else the plain one; neither drops it) becomes a "word" with the segment's speaker (its
// `speaker_id`, else its `speaker`; an empty id is no speaker). The speaker data stays behind.
Response response_of(const RayResult& result);

// "Tavrin's transcript was empty" (translated): a job that succeeded without a result.
base::Report empty_transcript_error();

constexpr auto json_record(base::json::For<Word>) {
  using base::json::field;
  return base::json::record<Word>("Word", field("text", &Word::text).required(),
                                  field("type", &Word::type), field("start", &Word::start),
                                  field("end", &Word::end),
                                  field("speaker_id", &Word::speaker_id));
}
constexpr auto json_record(base::json::For<Response>) {
  using base::json::field;
  return base::json::record<Response>("Response", field("text", &Response::text),
                                      field("words", &Response::words));
}
constexpr auto json_record(base::json::For<Created>) {
  return base::json::record<Created>("Created",
                                     base::json::field("job_id", &Created::job_id).required());
}
constexpr auto json_record(base::json::For<Multipart>) {
  using base::json::field;
  return base::json::record<Multipart>("Multipart",
                                       field("upload_id", &Multipart::upload_id).required(),
                                       field("part_size", &Multipart::part_size));
}
constexpr auto json_record(base::json::For<Part>) {
  return base::json::record<Part>("Part", base::json::field("etag", &Part::etag).required());
}
constexpr auto json_record(base::json::For<JobError>) {
  using base::json::field;
  return base::json::record<JobError>("JobError", field("code", &JobError::code).required(),
                                      field("detail", &JobError::detail));
}
constexpr auto json_record(base::json::For<RayWord>) {
  using base::json::field;
  return base::json::record<RayWord>(
      "RayWord", field("word_with_punctuation", &RayWord::word_with_punctuation),
      field("word", &RayWord::word), field("start", &RayWord::start), field("end", &RayWord::end));
}
constexpr auto json_record(base::json::For<Segment>) {
  using base::json::field;
  return base::json::record<Segment>("Segment", field("speaker", &Segment::speaker),
                                     field("speaker_id", &Segment::speaker_id),
                                     field("words", &Segment::words));
}
constexpr auto json_record(base::json::For<RayResult>) {
  using base::json::field;
  return base::json::record<RayResult>("RayResult", field("segments", &RayResult::segments),
                                       field("text", &RayResult::text),
                                       field("speaker_embeddings", &RayResult::speaker_embeddings));
}
constexpr auto json_record(base::json::For<Status>) {
  using base::json::field;
  return base::json::record<Status>(
      "Status", field("state", &Status::state).required(),
      field("is_complete", &Status::is_complete), field("part_count", &Status::part_count),
      field("result_is_combined", &Status::result_is_combined), field("result", &Status::result),
      field("error", &Status::error));
}

}  // namespace tavrin::tavrin::recognition
