#include "tavrin/recognition_records.hpp"

#include "base/json_record.hpp"
#include "desktop/i18n.hpp"

namespace tavrin::tavrin::recognition {

base::json::Result<Response> read_response(std::string_view body) {
  return base::json::read_text<Response>(body);
}
base::json::Result<Created> read_created(std::string_view body) {
  return base::json::read_text<Created>(body);
}
base::json::Result<Multipart> read_multipart(std::string_view body) {
  return base::json::read_text<Multipart>(body);
}
base::json::Result<Part> read_part(std::string_view body) {
  return base::json::read_text<Part>(body);
}
base::json::Result<Status> read_status(std::string_view body) {
  return base::json::read_text<Status>(body);
}

Response response_of(const RayResult& result) {
  Response response{result.text.value_or(""), {}};
  for (const Segment& segment : result.segments) {
    std::optional<std::string> speaker = segment.speaker_id ? segment.speaker_id : segment.speaker;
    if (speaker && speaker->empty()) speaker.reset();
    for (const RayWord& ray : segment.words) {
      const std::optional<std::string>& text =
          ray.word_with_punctuation ? ray.word_with_punctuation : ray.word;
      if (!text) continue;
      response.words.push_back(Word{*text, "word", ray.start, ray.end, speaker});
    }
  }
  return response;
}

base::Report empty_transcript_error() {
  return base::Report(std::string(desktop::i18n::translate("Tavrin's transcript was empty")));
}

const base::json::Record<Word>& json_record(base::json::For<Word>) {
  using base::json::field;
  static const auto record =
      base::json::record<Word>("Word", field("text", &Word::text).required(),
                               field("type", &Word::type), field("start", &Word::start),
                               field("end", &Word::end), field("speaker_id", &Word::speaker_id));
  return record;
}

const base::json::Record<Response>& json_record(base::json::For<Response>) {
  using base::json::field;
  static const auto record = base::json::record<Response>(
      "Response", field("text", &Response::text), field("words", &Response::words));
  return record;
}

const base::json::Record<Created>& json_record(base::json::For<Created>) {
  static const auto record = base::json::record<Created>(
      "Created", base::json::field("job_id", &Created::job_id).required());
  return record;
}

const base::json::Record<Multipart>& json_record(base::json::For<Multipart>) {
  using base::json::field;
  static const auto record = base::json::record<Multipart>(
      "Multipart", field("upload_id", &Multipart::upload_id).required(),
      field("part_size", &Multipart::part_size));
  return record;
}

const base::json::Record<Part>& json_record(base::json::For<Part>) {
  static const auto record =
      base::json::record<Part>("Part", base::json::field("etag", &Part::etag).required());
  return record;
}

const base::json::Record<JobError>& json_record(base::json::For<JobError>) {
  using base::json::field;
  static const auto record = base::json::record<JobError>(
      "JobError", field("code", &JobError::code).required(), field("detail", &JobError::detail));
  return record;
}

const base::json::Record<RayWord>& json_record(base::json::For<RayWord>) {
  using base::json::field;
  static const auto record = base::json::record<RayWord>(
      "RayWord", field("word_with_punctuation", &RayWord::word_with_punctuation),
      field("word", &RayWord::word), field("start", &RayWord::start), field("end", &RayWord::end));
  return record;
}

const base::json::Record<Segment>& json_record(base::json::For<Segment>) {
  using base::json::field;
  static const auto record = base::json::record<Segment>(
      "Segment", field("speaker", &Segment::speaker), field("speaker_id", &Segment::speaker_id),
      field("words", &Segment::words));
  return record;
}

const base::json::Record<RayResult>& json_record(base::json::For<RayResult>) {
  using base::json::field;
  static const auto record = base::json::record<RayResult>(
      "RayResult", field("segments", &RayResult::segments), field("text", &RayResult::text),
      field("speaker_embeddings", &RayResult::speaker_embeddings));
  return record;
}

const base::json::Record<Status>& json_record(base::json::For<Status>) {
  using base::json::field;
  static const auto record = base::json::record<Status>(
      "Status", field("state", &Status::state).required(),
      field("is_complete", &Status::is_complete), field("part_count", &Status::part_count),
      field("result_is_combined", &Status::result_is_combined), field("result", &Status::result),
      field("error", &Status::error));
  return record;
}

}  // namespace tavrin::tavrin::recognition
