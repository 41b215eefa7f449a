#pragma once
// The event log "live.ndjson": newline-delimited records of what the app did, written by one
// thread so that no caller ever waits on the disk.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/report.hpp"
#include "desktop/events/voice_event.hpp"

namespace tavrin::desktop::events {

// A shared handle: copies reach the same "event-writer" thread, which ends when the last copy
// goes, after writing what was queued.
class EventWriter {
 public:
  // Records that may wait for the writer.
  static constexpr std::size_t QUEUE_CAPACITY = 1024;

  // Creates the log's folder, opens the log for appending and starts "event-writer".
  static base::Result<EventWriter> spawn(const std::filesystem::path& path);

  // Queues one record, its words left out: the `text` of dictation and transcript records and
  // the `heard` of command records are always "" in the log. With the queue full, a `Context` record or
  // an unfinished `Transcript` is dropped and the send succeeds; any other record waits for room.
  // Fails with "event writer stopped" once the thread is gone, or with the error the writer met.
  base::Result<void> send(VoiceEvent event) const;
  // The same (words left out) without ever waiting, for the quit path, which a writer stuck on its disk must not
  // hold up: a full queue refuses the record with "event writer queue is full".
  base::Result<void> offer(VoiceEvent event) const;
  // Waits until everything queued so far is written (at most `allowed`, when given).
  base::Result<void> flush(std::optional<std::chrono::milliseconds> allowed = std::nullopt) const;

  // Queues a `dictation` record of phase discarded, stamped now, with the reason when given.
  base::Result<void> record_discarded(std::optional<std::string> reason) const;
  // Writes everything queued before it, closes the log and ends the writer: every later send and
  // close of any copy fails with "event writer stopped". The writer's own write failure wins.
  base::Result<void> close() const;

  // The write error the writer recorded, if any.
  std::optional<base::Report> failure() const;

  const std::filesystem::path& path() const;

 private:
  struct State;
  explicit EventWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tavrin::desktop::events
