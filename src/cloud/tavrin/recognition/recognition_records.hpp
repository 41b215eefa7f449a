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

const base::json::Record<Word>& json_record(base::json::For<Word>);
const base::json::Record<Response>& json_record(base::json::For<Response>);
const base::json::Record<Created>& json_record(base::json::For<Created>);
const base::json::Record<Multipart>& json_record(base::json::For<Multipart>);
const base::json::Record<Part>& json_record(base::json::For<Part>);
const base::json::Record<JobError>& json_record(base::json::For<JobError>);
const base::json::Record<RayWord>& json_record(base::json::For<RayWord>);
const base::json::Record<Segment>& json_record(base::json::For<Segment>);
const base::json::Record<RayResult>& json_record(base::json::For<RayResult>);
const base::json::Record<Status>& json_record(base::json::For<Status>);

}  // namespace tavrin::tavrin::recognition
