#pragma once
// The HUD's update messages: sent by the dictation threads over the HUD channel, applied on the
// main thread. The kinds that dictation posts, and those the HUD lab's preview sends.

#include <cstdint>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "kivra_hud/dot_scope/tuning.hpp"

namespace tavrin::kivra_hud {

struct HudUpdate {
  // The numbers are the kinds' place among all HUD updates (the job kinds are the HUD's
  // processing-started, phase-A, done and failed messages).
  enum class Kind : std::uint8_t {
    reset = 0,
    tuning = 1,
    simulate_voice = 2,
    recording_started = 3,
    level = 4,
    job_queued = 5,
    job_transcribing = 6,
    processing_phase_b = 7,
    recording_ended = 8,
    recording_cancelled = 9,
    job_finished = 10,
    job_cancelled = 11,
    job_failed = 12,
    failed = 13,
    language_warning = 14,
    // A job ended with its text left on the clipboard for the user to paste.
    job_on_clipboard = 15,
  };
  Kind kind = Kind::level;
  // Level only: linear root-mean-square and peak of one buffer. The HUD draws the root mean
  // square, the loudness the voice is heard at; the peak stays for the recorder's meters.
  float rms = 0;
  float peak = 0;
  // The job kinds only: the job's sequence number in the dictation queue.
  std::uint64_t sequence = 0;
  // Tuning only: the whole record.
  dot_scope::Tuning tuning{};
  // LanguageWarning only: the heard language's code; none clears the warning.
  std::optional<std::string> language{};
  // Failed and JobFailed: what failed; JobOnClipboard: how to paste the text. As the user is told
  // it beyond the HUD's moment.
  std::optional<std::string> message{};

  static HudUpdate level(float rms, float peak) { return {Kind::level, rms, peak}; }
  static HudUpdate job(Kind kind, std::uint64_t sequence) { return {kind, 0, 0, sequence}; }
  static HudUpdate failure(Kind kind, std::uint64_t sequence, std::string text) {
    return {kind, 0, 0, sequence, {}, {}, std::move(text)};
  }
  static HudUpdate with_tuning(const dot_scope::Tuning& t) { return {Kind::tuning, 0, 0, 0, t}; }
  static HudUpdate language_heard(std::optional<std::string> code) {
    return {Kind::language_warning, 0, 0, 0, {}, std::move(code)};
  }
  friend bool operator==(const HudUpdate&, const HudUpdate&) = default;
};

using HudSender = base::Sender<HudUpdate>;

}  // namespace tavrin::kivra_hud
