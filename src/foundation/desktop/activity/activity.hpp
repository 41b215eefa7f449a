#pragma once
// The activity store: the one process-wide record of the meeting recording being played back
// (which meeting, how far it has played, its length, whether it plays now) and one pending
// notice for the meetings window. Absent until the first playback starts; kept for the rest of
// the process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrin::desktop::activity {

struct Snapshot {
  std::string meeting;
  std::uint64_t position = 0;  // at most `length`
  std::uint64_t length = 0;
  bool playing = false;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// What a playback run holds: the position the audio output advances and the generation that
// tells a current run from an outdated one.
struct PlaybackRun {
  std::shared_ptr<std::atomic<std::uint64_t>> position;
  std::uint64_t generation = 0;
};

// Playback's side: loads `meeting` at `start` of `length` and marks it playing; creates the
// store on first use. Each start raises the generation.
PlaybackRun start_playback(std::string meeting, std::uint64_t start, std::uint64_t length);
// Playback's side: unloads the meeting (nothing loaded afterwards) and raises the generation, so
// that the sounding run fades out.
void stop_playback();
// Playback's side: the run of `generation` reached its end; while it is still the current one,
// it is no longer playing and its position is the length.
void mark_ended(std::uint64_t generation);
// The generation counter itself, for the audio thread, which reads it for every sample without
// a lock. Creates the store.
std::shared_ptr<const std::atomic<std::uint64_t>> generation_counter();
// Playback's side: leaves a notice for the meetings window, replacing an earlier one.
void set_notice(std::string notice);
// The current generation (0 before the store exists).
std::uint64_t generation();

// Pauses: raises the generation and, with a meeting loaded, clears `playing`; the position stays.
// Nothing without a store.
void mark_changed();
// None without a store or without a loaded meeting.
std::optional<Snapshot> snapshot();
// Takes the notice out, once.
std::optional<std::string> take_notice();

// Starts playback of the meeting of `snapshot()` again from its position, or from the
// beginning once the position has reached the length. `play` is playback's start (meeting,
// position, length). Nothing without a snapshot.
void resume(const std::function<void(const std::string&, std::uint64_t, std::uint64_t)>& play);

// Forgets the store, for tests.
void reset_for_tests();

}  // namespace tavrin::desktop::activity
