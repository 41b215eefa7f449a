#include "meeting/notes/job.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "app_settings/apply.hpp"
#include "app_settings/vocabulary.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "labs/labs.hpp"
#include "meeting/notes/chapter_text.hpp"
#include "meeting/notes/markdown.hpp"
#include "meeting/notes/notes.hpp"
#include "meeting/notes/refine.hpp"
#include "meeting/roster/roster_naming.hpp"
#include "model_bridge.h"
#include "parakeet/background_qos.hpp"

namespace tavrin::meeting::notes {

namespace {

constexpr std::string_view kNotesTarget = "tavrin::meeting::notes";

struct RunningSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;
};
RunningSet& running_jobs() {
  static RunningSet set;
  return set;
}

std::uint64_t notes_wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0));
}

std::uint64_t notes_ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The error's message followed by its causes, as the user reads it in the meetings window.
std::string full_text(const base::Report& report) { return report.alternate(); }

NotesWriter writer_of(const generator::NotesResult& answer) {
  if (!answer.agent_name) return writer::AppleIntelligence{};
  return writer::Agent{*answer.agent_name, answer.agent_model};
}

}  // namespace

std::optional<NotesJob> NotesJob::claim(std::string meeting_id) {
  auto& set = running_jobs();
  std::lock_guard lock(set.mutex);
  if (!set.ids.insert(meeting_id).second) return std::nullopt;
  return NotesJob(std::move(meeting_id));
}

void NotesJob::release() {
  if (!id_) return;
  auto& set = running_jobs();
  std::lock_guard lock(set.mutex);
  set.ids.erase(*id_);
  id_.reset();
}

bool is_writing(std::string_view meeting_id) {
  auto& set = running_jobs();
  std::lock_guard lock(set.mutex);
  return set.ids.contains(meeting_id);
}

std::size_t notes_budget(std::uint64_t context) {
  if (context == 0) return 9288;
  const std::uint64_t usable = std::max<std::uint64_t>(context > 1000 ? context - 1000 : 0, 1000);
  return static_cast<std::size_t>(std::min<std::uint64_t>(12000, 3 * usable));
}

std::string shape_summary(std::string_view summary) {
  // One paragraph: list markers and line breaks go.
  std::string text;
  for (std::string_view word : base::unicode::split_white_space(summary)) {
    while (!word.empty()) {
      if (word.front() == '-' || word.front() == '*') {
        word.remove_prefix(1);
      } else if (word.starts_with("\xE2\x80\xA2")) {
        word.remove_prefix(3);
      } else {
        break;
      }
    }
    if (word.empty()) continue;
    if (!text.empty()) text.push_back(' ');
    text.append(word);
  }
  std::string_view view = text;
  while (!view.empty() && (view.front() == '[' || view.front() == '{')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == ']' || view.back() == '}')) view.remove_suffix(1);
  std::string shaped(base::unicode::trim(view));
  // Words are single-space separated now, so a sentence end is a mark before a space.
  int ends = 0;
  for (std::size_t i = 0; i + 1 < shaped.size(); ++i) {
    const char c = shaped[i];
    if ((c == '.' || c == '!' || c == '?') && shaped[i + 1] == ' ' && ++ends == 2) {
      shaped.resize(i + 1);
      break;
    }
  }
  if (shaped.size() > 400) {
    const std::size_t boundary = base::unicode::floor_char_boundary(shaped, 400);
    const std::size_t space = std::string_view(shaped).substr(0, boundary).rfind(' ');
    shaped.resize(space == std::string::npos ? boundary : space);
    while (!shaped.empty() && (shaped.back() == ',' || shaped.back() == ';' || shaped.back() == ':')) shaped.pop_back();
    shaped += "\xE2\x80\xA6";
  }
  return shaped;
}

std::string attendee_list(std::span<const std::string> attendees) {
  std::string list;
  int kept = 0;
  for (const auto& name : attendees) {
    const std::string_view trimmed = base::unicode::trim(name);
    if (trimmed.empty()) continue;
    if (kept++ == 12) break;
    if (!list.empty()) list += ", ";
    list += base::unicode::first_chars(trimmed, 80);
  }
  return list;
}

std::string notes_context_text(const MeetingManifest& manifest, std::span<const std::string> terms) {
  std::string text = vocabulary_line(terms);
  if (!manifest.calendar) return text;
  std::string header;
  const std::string_view title = base::unicode::trim(manifest.calendar->title);
  if (!title.empty()) header += "Calendar event: " + std::string(base::unicode::first_chars(title, 200)) + "\n";
  const std::string attendees = attendee_list(manifest.calendar->attendees);
  if (!attendees.empty()) header += "Attendees: " + attendees + "\n";
  if (!header.empty()) header += "\n";
  return text + header;
}

NotesEnv app_notes_env() {
  NotesEnv env;
  env.meetings = [] { return meetings_dir(); };
  env.model_context = &tavrin_apple_intelligence_context_size;
  env.your_name = [] { return app_settings::published_values().your_name; };
  env.labs_mask = [] { return labs::current_mask(); };
  env.vocabulary = [] { return app_settings::vocabulary::terms(); };
  env.cloud = [](const MeetingManifest& manifest, std::span<const TranscriptEntry> entries) {
    return tavrin::write_summary(manifest, entries);
  };
  env.refine = [](const std::filesystem::path& folder, std::span<const TranscriptEntry> entries) {
    // The notes job never stops its own pass; quitting does.
    static const std::atomic<bool> never_stop{false};
    refine_chapters(folder, entries, never_stop);
  };
  return env;
}

namespace {

constexpr std::uint64_t kLiveChaptersBit = 1ull << 2;
constexpr std::uint64_t kNotesVocabularyBit = 1ull << 26;

struct Written {
  MeetingNotes notes;
};

// The writer phase on a model or an agent: the prompt, at most two calls, the cleaned answer.
base::Result<MeetingNotes> write_with_model(std::string_view meeting_id, const MeetingManifest& manifest,
                                            std::span<const TranscriptEntry> entries, const NotesEnv& env) {
  const std::uint64_t mask = env.labs_mask();
  const std::vector<std::string> terms = (mask & kNotesVocabularyBit) ? env.vocabulary() : std::vector<std::string>{};
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + env.timing.deadline;
  const std::size_t budget = notes_budget(context_size_of(env.writers.availability(), env.model_context));
  const std::string context = notes_context_text(manifest, terms);
  std::size_t excerpt_budget = std::max<std::size_t>(budget > context.size() ? budget - context.size() : 0, 1);
  const std::atomic<bool> never_stop{false};
  for (int attempt = 1;; ++attempt) {
    const TranscriptExcerpt excerpt = transcript_excerpt(entries, excerpt_budget);
    if (excerpt.text.empty()) {
      // A transcript left empty by a failed transcription is no meeting without speech.
      if (manifest.incomplete) {
        return std::unexpected(base::Report("The meeting's transcript could not be made, so there is nothing to summarize."));
      }
      return std::unexpected(base::Report("the transcript has no speech to summarize"));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(base::Report("the notes writer did not finish in time"));
    const auto left = std::min<std::chrono::nanoseconds>(deadline - now, env.timing.call_limit);
    const std::string prompt = context + "Meeting transcript:\n\n" + excerpt.text;
    (void)wait_for_quiet(never_stop, env.quiet);
    auto answer = generator::notes(kNotesInstructions, prompt, left, env.writers);
    if (!answer) {
      if (answer.error().kind == generator::GenerationError::Kind::ContextExceeded && attempt == 1) {
        excerpt_budget /= 2;
        continue;
      }
      return std::unexpected(base::Report(answer.error().text()));
    }
    MeetingNotes notes;
    notes.title = clean_title(answer->notes.title);
    notes.summary = shape_summary(answer->notes.summary);
    notes.written_by = writer_of(*answer);
    notes.elapsed_ms = notes_ms_since(start);
    notes.generated_at_ms = notes_wall_ms();
    notes.excerpt_chars = excerpt.text.size();
    notes.transcript_chars = excerpt.transcript_chars;
    BASE_INFO(kNotesTarget, "generated meeting notes", {"meeting", meeting_id},
              {"excerpt_chars", std::to_string(notes.excerpt_chars)},
              {"transcript_chars", std::to_string(notes.transcript_chars)}, {"calls", std::to_string(attempt)},
              {"elapsed_ms", std::to_string(notes.elapsed_ms)});
    return notes;
  }
}

}  // namespace

base::Result<MeetingManifest> generate_notes(std::string_view meeting_id, NotesJob job, const NotesEnv& env) {
  // The token leaves the running set however the job ends.
  struct Release {
    NotesJob& job;
    ~Release() { job.release(); }
  } release{job};

  auto meetings = env.meetings();
  if (!meetings) return std::unexpected(meetings.error());
  auto folder = meeting_folder_in(*meetings, meeting_id);
  if (!folder) return std::unexpected(folder.error());
  auto manifest = read_manifest(*folder);
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->status != MeetingStatus::complete)
    return std::unexpected(base::Report("only completed meetings can be summarized"));

  const auto store_error = [&](MeetingManifest record, const base::Report& error) -> base::Result<MeetingManifest> {
    record.notes_error = full_text(error);
    if (auto written = write_manifest(*folder, record); !written) return std::unexpected(written.error());
    return std::unexpected(error);
  };
  if (const auto availability = env.writers.availability(); availability.reason) {
    BASE_WARN(kNotesTarget, "could not generate meeting notes", {"reason", *availability.reason}, {"meeting", meeting_id});
    return store_error(std::move(*manifest), base::Report(*availability.reason));
  }
  auto entries = read_transcript_entries(*folder / "transcript.ndjson");
  if (!entries) return std::unexpected(entries.error());
  roster::name_user_lines(*entries, manifest->kind, env.your_name());

  base::Result<MeetingNotes> result = std::unexpected(base::Report("no notes writer"));
  if (env.writers.availability().writer == kCloudWriter) {
    result = env.cloud(*manifest, *entries);
  } else {
    if ((env.labs_mask() & kLiveChaptersBit) && env.refine) env.refine(*folder, *entries);
    result = write_with_model(meeting_id, *manifest, *entries, env);
  }

  // Other work, such as the refined chapter pass, may have changed the manifest meanwhile.
  auto current = read_manifest(*folder);
  if (!current) return std::unexpected(current.error());
  if (!result) {
    BASE_WARN(kNotesTarget, "could not generate meeting notes", {"error", result.error().alternate()},
              {"meeting", meeting_id});
    return store_error(std::move(*current), result.error());
  }
  const std::string old_title = current->display_title();
  current->notes = std::move(*result);
  current->notes_error.reset();
  const std::string new_title = current->display_title();
  if (current->export_path) {
    const std::filesystem::path path = *current->export_path;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      auto updated = update_markdown_notes(path, current->export_sha256, old_title, new_title,
                                           notes_section(*current->notes));
      if (!updated) {
        BASE_WARN(kNotesTarget, "could not add notes to meeting Markdown", {"error", updated.error().alternate()},
                  {"meeting", meeting_id});
        current->notes_error = desktop::i18n::translate_named("Notes not added to Markdown: {error}",
                                                              {{"error", updated.error().message()}});
      }
    }
  }
  if (auto written = write_manifest(*folder, *current); !written) return std::unexpected(written.error());
  return std::move(*current);
}

base::Result<void> start_notes_thread(std::function<void()> body) {
  auto thread = base::try_spawn("meeting-notes", std::move(body));
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return {};
}

bool start_worker(const std::string& meeting_id, base::Sender<watcher::WatcherEvent> events) {
  return start_worker(meeting_id, std::move(events), app_notes_env());
}

bool start_worker(const std::string& meeting_id, base::Sender<watcher::WatcherEvent> events, NotesEnv env,
                  const NotesThreadStarter& start) {
  auto job = NotesJob::claim(meeting_id);
  if (!job) return false;
  // The job travels in a shared cell so that a thread that never starts still drops it here.
  auto cell = std::make_shared<std::optional<NotesJob>>(std::move(job));
  auto started = start([meeting_id, events = std::move(events), env = std::move(env), cell]() mutable {
    parakeet::lower_background_qos();
    auto manifest = generate_notes(meeting_id, std::move(**cell), env);
    cell->reset();
    if (manifest) (void)events.send(watcher::event::MeetingFinishedUpdate{std::move(*manifest)});
  });
  if (!started) {
    BASE_ERROR(kNotesTarget, "could not start meeting notes", {"error", started.error().alternate()});
    cell->reset();
    return false;
  }
  return true;
}

}  // namespace tavrin::meeting::notes
