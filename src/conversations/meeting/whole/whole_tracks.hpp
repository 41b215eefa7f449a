#pragma once
// The whole-recording transcription of a finished meeting, one track at a time: the track is read
// whole, its speech stretches go to the cloud service as one upload, and the words that come back
// become the track's lines. A track that cannot be sent keeps the live preview's text, with the
// reason in the shared report. Also the reader of the lines an earlier publication made final.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "dictation/vocabulary.hpp"
#include "meeting/echo/echo_judge.hpp"
#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"
#include "meeting/whole/whole.hpp"
#include "tavrin/client.hpp"
#include "tavrin/speech/speech_options.hpp"

namespace tavrin::meeting::whole {

// What the service kept of a track for later speaker work.
enum class RetainedState : std::uint8_t { none, cleared, present };
struct Retained {
  RetainedState state = RetainedState::none;
  base::json::Value data;  // present: speaker label → that speaker's data
};

inline constexpr std::uint8_t TRACK_WHOLE = 0;
inline constexpr std::uint8_t TRACK_LIVE = 1;
inline constexpr std::uint8_t TRACK_UNTOUCHED = 2;

// Shared by both tracks of one assembly.
struct WholeReport {
  std::string language;
  std::vector<std::string> messages;  // why a track kept its live text, each once
  std::array<std::uint8_t, 2> status{TRACK_UNTOUCHED, TRACK_UNTOUCHED};  // system, microphone
  bool may_send = true;
  std::array<Retained, 2> retained;

  void add_message(std::string message);
};

// What the service answered for one upload.
struct TrackAnswer {
  std::vector<Word> words;
  std::vector<std::optional<std::string>> labels;
  std::optional<base::json::Value> retained;
  std::uint64_t bytes = 0;  // the encoded upload's size
};
// Sends one track's upload; the real one goes through FLAC and the recognition job.
using SendTrack =
    std::function<::tavrin::tavrin::Result<TrackAnswer>(UploadAudio& audio, const tavrin::speech::SpeechOptions& options)>;

// The process's parts the transcription waits on or asks; each defaults to the app's own.
struct WholeServices {
  Detector detect = shared_detector();
  SendTrack send;
  std::function<bool()> foreground_busy;
  std::function<bool()> quitting;
  std::function<bool()> retain;  // speaker recognition on and the data folder known
  std::function<std::vector<dictation::vocabulary::VocabularyTerm>()> vocabulary;
  std::chrono::milliseconds poll{100};
};
WholeServices app_whole_services();

// The track's lines when this run settles its text, none when it keeps its live text or holds no
// audio; never fails as a whole.
std::optional<std::vector<TranscriptEntry>> transcribe_tracks(WholeReport& report, const std::filesystem::path& folder,
                                                              MeetingSource source, const TrackManifest& track,
                                                              std::optional<std::vector<TranscriptEntry>> kept,
                                                              echo::EchoJudge& echo, const WholeServices& services);

// The published lines of the tracks whose text is "whole" (system, microphone), not to be sent
// again; none for a track that is not, or when the transcript cannot be read.
std::array<std::optional<std::vector<TranscriptEntry>>, 2> kept_tracks(const std::filesystem::path& folder,
                                                                       const MeetingManifest& manifest);

// The track's start on the meeting clock: its first arrival in whole milliseconds, else 0.
std::uint64_t track_start_ms(const TrackManifest& track);

}  // namespace tavrin::meeting::whole
