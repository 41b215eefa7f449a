#include "tavrin/recognition_records.hpp"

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

}  // namespace tavrin::tavrin::recognition
