#include "tavrin/recognition/recognition_records.hpp"

#include <cctype>
#include <optional>
#include <vector>

#include "base/json_record.hpp"
#include "desktop/i18n.hpp"

namespace tavrin::tavrin::recognition {

namespace {

// Skipped members may nest deeper than the tree reader allows; past this they are refused, so
// that a hostile answer cannot make the scan run without end.
constexpr std::size_t kSkipDepthLimit = 65'536;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A scan of well-formed JSON that builds nothing: each step returns the offset after what it
// read, or none when the text is not JSON (the tree reader then names the fault).
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t spaces(std::size_t at) const {
    while (at < text_.size() && is_space(text_[at])) ++at;
    return at;
  }
  std::optional<std::size_t> string(std::size_t at) const {
    if (at >= text_.size() || text_[at] != '"') return std::nullopt;
    for (++at; at < text_.size(); ++at) {
      const auto c = static_cast<unsigned char>(text_[at]);
      if (c == '"') return at + 1;
      if (c < 0x20) return std::nullopt;
      if (c == '\\') ++at;
    }
    return std::nullopt;
  }
  // One whole value, iteratively, nesting to kSkipDepthLimit.
  std::optional<std::size_t> value(std::size_t at) const {
    std::vector<char> closers;
    for (;;) {
      at = spaces(at);
      if (at >= text_.size()) return std::nullopt;
      const char c = text_[at];
      if (c == '{' || c == '[') {
        if (closers.size() >= kSkipDepthLimit) return std::nullopt;
        closers.push_back(c == '{' ? '}' : ']');
        at = spaces(at + 1);
        if (at < text_.size() && text_[at] == closers.back()) {
          closers.pop_back();
          ++at;
        } else {
          if (c == '{') {
            auto key = member_key(at);
            if (!key) return std::nullopt;
            at = *key;
          }
          continue;
        }
      } else if (c == '"') {
        auto end = string(at);
        if (!end) return std::nullopt;
        at = *end;
      } else {
        auto end = scalar(at);
        if (!end) return std::nullopt;
        at = *end;
      }
      // After a value: close what ends here, or go on to the next element.
      for (;;) {
        if (closers.empty()) return at;
        at = spaces(at);
        if (at >= text_.size()) return std::nullopt;
        if (text_[at] == closers.back()) {
          closers.pop_back();
          ++at;
          continue;
        }
        if (text_[at] != ',') return std::nullopt;
        ++at;
        if (closers.back() == '}') {
          auto key = member_key(spaces(at));
          if (!key) return std::nullopt;
          at = *key;
        }
        break;
      }
    }
  }
  // A key and its colon.
  std::optional<std::size_t> member_key(std::size_t at) const {
    auto end = string(at);
    if (!end) return std::nullopt;
    at = spaces(*end);
    if (at >= text_.size() || text_[at] != ':') return std::nullopt;
    return at + 1;
  }

 private:
  std::optional<std::size_t> scalar(std::size_t at) const {
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at, word.size()) == word) return at + word.size();
    }
    const std::size_t start = at;
    if (at < text_.size() && text_[at] == '-') ++at;
    bool digits = false;
    while (at < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at])) != 0 || text_[at] == '.' ||
                                 text_[at] == 'e' || text_[at] == 'E' ||
                                 ((text_[at] == '+' || text_[at] == '-') && at > start))) {
      digits = digits || std::isdigit(static_cast<unsigned char>(text_[at])) != 0;
      ++at;
    }
    if (!digits) return std::nullopt;
    return at;
  }
  std::string_view text_;
};

// The object with only its "text" and "words" members, in their order and with any repeat, or
// none when the body is not a well-formed object.
std::optional<std::string> known_members(std::string_view body) {
  const Scanner scan(body);
  std::size_t at = scan.spaces(0);
  if (at >= body.size() || body[at] != '{') return std::nullopt;
  std::string kept = "{";
  at = scan.spaces(at + 1);
  if (at < body.size() && body[at] == '}') {
    at = at + 1;
  } else {
    for (;;) {
      const std::size_t key_start = at;
      auto key_end = scan.string(at);
      if (!key_end) return std::nullopt;
      auto value_start = scan.member_key(at);
      if (!value_start) return std::nullopt;
      auto value_end = scan.value(*value_start);
      if (!value_end) return std::nullopt;
      auto key = base::json::read_text<std::string>(body.substr(key_start, *key_end - key_start));
      if (!key) return std::nullopt;
      if (*key == "text" || *key == "words") {
        if (kept.size() > 1) kept += ',';
        kept += '"' + *key + "\":";
        kept += body.substr(*value_start, *value_end - *value_start);
      }
      at = scan.spaces(*value_end);
      if (at >= body.size()) return std::nullopt;
      if (body[at] == '}') {
        ++at;
        break;
      }
      if (body[at] != ',') return std::nullopt;
      at = scan.spaces(at + 1);
    }
  }
  if (scan.spaces(at) != body.size()) return std::nullopt;
  return kept + "}";
}

}  // namespace

base::json::Result<Response> read_response(std::string_view body) {
  // Members other than "text" and "words" are skipped however deep they nest; the tree reader
  // then reads what is left by the record's rules (duplicates, types, the array form).
  if (auto kept = known_members(body)) return base::json::read_text<Response>(*kept);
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
