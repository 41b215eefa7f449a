#include "tavrin/summary.hpp"

#include <algorithm>
#include <chrono>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "tavrin/client.hpp"
#include "tavrin/recognition/recognition.hpp"
#include "tavrin/scheduler.hpp"

namespace tavrin::tavrin::summary {

namespace {

constexpr std::string_view kTarget = "tavrin::tavrin::summary";
constexpr std::size_t kTextLimit = 1'048'576;

std::string translated(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

struct WrittenSummary {
  std::string text;
  std::optional<std::string> template_id;
};
const base::json::Record<WrittenSummary>& json_record(base::json::For<WrittenSummary>) {
  using base::json::field;
  static const auto record =
      base::json::record<WrittenSummary>("WrittenSummary", field("text", &WrittenSummary::text).required(),
                                         field("templateId", &WrittenSummary::template_id));
  return record;
}

Result<MeetingSummary> final_answer(const client::Response& answer, const RequestText& sent) {
  switch (answer.status) {
    case 200: {
      auto written = base::json::read_text<WrittenSummary>(answer.body);
      if (!written) {
        return std::unexpected(
            Failure(base::Report(written.error().text()).context(translated("Tavrin's summary was not understood"))));
      }
      std::string text(base::unicode::trim(written->text));
      if (text.empty()) return std::unexpected(Failure(translated("Tavrin's summary was empty")));
      return MeetingSummary{std::move(text), std::move(written->template_id), sent.excerpt_chars,
                            sent.transcript_chars};
    }
    case 402:
    case 429:
      return std::unexpected(client::status_error(answer.status, answer.body));
    case 413:
      return std::unexpected(Failure(translated("the transcript is too long for Tavrin")));
    default:
      return std::unexpected(
          Failure(client::error_detail(answer.body) + " (HTTP " + std::to_string(answer.status) + ")"));
  }
}

// The service is still writing: poll the address it names until the summary is there.
Result<MeetingSummary> collect(client::Response last, const RequestText& sent) {
  auto client = BASE_TRY(client::Client::new_(std::chrono::seconds(60), {std::chrono::seconds(2), std::chrono::seconds(65), 6}));
  BASE_INFO(kTarget, "Tavrin is still writing the meeting summary; collecting it later");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  std::optional<std::string> address;
  client::Attempts attempts;
  while (last.status == 202) {
    if (last.location) {
      auto resolved = client::resolve_location(client.base_url(), *last.location);
      if (!resolved) return std::unexpected(Failure(std::move(resolved).error()));
      address = std::move(*resolved);
    } else if (!address) {
      return std::unexpected(Failure(translated("Tavrin didn't say where to collect the summary")));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(Failure(translated("Tavrin took too long to write the summary")));
    }
    const auto wait = std::clamp<std::chrono::seconds>(last.retry_after.value_or(std::chrono::seconds(5)),
                                                       std::chrono::seconds(1), std::chrono::seconds(60));
    BASE_TRY(recognition::sleep_unless_quitting(wait));
    client::Request poll;
    poll.method = client::Method::get;
    poll.url = *address;
    poll.handed_back = {502};
    last = BASE_TRY(client::send(client, poll, attempts));
  }
  if (last.status == 404) {
    return std::unexpected(
        Failure(translated("Tavrin no longer has the summary (it is deleted minutes after it is written)")));
  }
  return final_answer(last, sent);
}

Result<MeetingSummary> post_and_collect(const std::optional<std::string>& language, const RequestText& sent) {
  auto client = BASE_TRY(client::Client::new_(std::chrono::seconds(900), {std::chrono::seconds(5), std::chrono::seconds(65), 2}));
  client::Request request;
  request.method = client::Method::post;
  request.url = client.base_url() + "/api/v1/summarize";
  base::json::Value body = base::json::Value::object();
  body["language"] = language ? base::json::Value(*language) : base::json::Value(nullptr);
  body["retain"] = false;
  body["text"] = sent.text;
  request.body = std::move(body);
  client::Attempts attempts;
  auto first = BASE_TRY(client::send(client, request, attempts));
  if (first.status == 202) return collect(std::move(first), sent);
  return final_answer(first, sent);
}

}  // namespace

RequestText build_request_text(std::span<const TranscriptLine> lines) {
  RequestText out;
  bool cut = false;
  for (const auto& line : lines) {
    const auto words = base::unicode::split_white_space(line.text);
    if (words.empty()) continue;
    for (const auto word : words) out.transcript_chars += word.size();
    out.transcript_chars += words.size() - 1;
    if (cut) continue;
    std::string head = out.text.empty() ? std::string() : std::string("\n");
    head += base::unicode::trim(line.speaker);
    head += ':';
    if (out.text.size() + head.size() + 1 + words[0].size() > kTextLimit) {
      cut = true;
      continue;
    }
    out.text += head;
    out.text += ' ';
    out.text += words[0];
    out.excerpt_chars += words[0].size();
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (out.text.size() + 1 + words[i].size() > kTextLimit) {
        cut = true;
        break;
      }
      out.text += ' ';
      out.text += words[i];
      out.excerpt_chars += words[i].size() + 1;
    }
  }
  return out;
}

base::Result<MeetingSummary> request_summary(const std::optional<std::string>& language,
                                             std::span<const TranscriptLine> lines) {
  const RequestText sent = build_request_text(lines);
  if (sent.text.empty()) return std::unexpected(base::Report(translated("the transcript has no speech to summarize")));
  // Yield to foreground work and to a running background request, but do not hold the turn
  // while the service writes.
  BASE_TRY(scheduler::wait_for_background_turn());
  auto summary = post_and_collect(language, sent);
  if (!summary) return std::unexpected(std::move(summary).error().report.context(translated("Tavrin couldn't write the summary")));
  return std::move(*summary);
}

}  // namespace tavrin::tavrin::summary
