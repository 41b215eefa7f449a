#include "desktop/events/events.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "app_paths/app_paths.hpp"
#include "base/channel.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/wall_clock.hpp"

namespace tavrin::desktop::events {

namespace {

using FlushReply = base::OneshotSender<base::Result<void>>;
struct CloseRequest {
  base::OneshotSender<base::Result<void>> reply;
};
using Message = std::variant<VoiceEvent, FlushReply, CloseRequest>;

constexpr const char* kStopped = "event writer stopped";

base::Result<void> write_all(int fd, std::string_view bytes) {
  if (auto written = base::file::write_all(fd, bytes); !written) {
    return std::unexpected(written.error().report("could not write the event log"));
  }
  return {};
}

}  // namespace

struct EventWriter::State {
  std::filesystem::path path;
  base::Sender<Message> sender;
  std::mutex mutex;
  std::optional<base::Report> failure;  // the first write error, kept for every later caller
  std::atomic<bool> closing{false};      // a close was asked for: later sends are refused
  std::jthread thread;

  State(std::filesystem::path path, base::Sender<Message> sender) : path(std::move(path)), sender(std::move(sender)) {}
  ~State() {
    // Closing the queue lets the writer finish what was queued and end.
    { auto closing = std::move(sender); }
    if (thread.joinable()) thread.join();
  }

  std::optional<base::Report> stored_failure() {
    std::lock_guard lock(mutex);
    return failure;
  }
};

base::Result<EventWriter> EventWriter::spawn(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(base::Report(error).context("could not create " + path.parent_path().string()));
  auto opened = base::file::open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!opened) return std::unexpected(opened.error().report("could not open the event log " + path.string()));
  // A log left by an older build may be readable by others. Only a plain file is narrowed: a
  // device or pipe given as the log is shared with the rest of the system.
  struct stat info {};
  if (::fstat(opened->get(), &info) == 0 && S_ISREG(info.st_mode)) app_paths::make_private(path, 0600);

  auto [sender, receiver] = base::channel<Message>(QUEUE_CAPACITY);
  auto state = std::make_shared<State>(path, std::move(sender));
  // The thread holds a plain pointer: the state outlives it, since its destructor joins it.
  State* shared = state.get();
  auto thread = base::try_spawn("event-writer", [file = std::move(*opened), shared,
                                                 receiver = std::move(receiver)]() mutable {
    auto write = [&](const VoiceEvent& event) {
      if (shared->stored_failure()) return;
      if (auto written = write_all(file.get(), event_json(event) + "\n"); !written) {
        BASE_ERROR("tavrin::desktop::events", "could not write the event log", {"error", written.error().alternate()});
        std::lock_guard lock(shared->mutex);
        shared->failure = written.error();
      }
    };
    auto answer = [&] {
      base::Result<void> result{};
      if (auto failure = shared->stored_failure()) result = std::unexpected(*failure);
      return result;
    };
    std::optional<base::OneshotSender<base::Result<void>>> close_reply;
    while (auto message = receiver.recv()) {
      if (auto* event = std::get_if<VoiceEvent>(&*message)) {
        write(*event);
      } else if (auto* flush = std::get_if<FlushReply>(&*message)) {
        (void)std::move(*flush).send(answer());
      } else {
        close_reply = std::move(std::get<CloseRequest>(*message).reply);
        break;
      }
    }
    if (close_reply) {
      // A send that raced the close was accepted: write it too, then refuse every later one.
      while (auto late = receiver.try_recv()) {
        if (auto* event = std::get_if<VoiceEvent>(&*late)) write(*event);
      }
      { auto gone = std::move(receiver); }
    }
    file.reset();
    if (close_reply) (void)std::move(*close_reply).send(answer());
  });
  if (!thread) {
    return std::unexpected(std::move(thread.error()).context("could not start the event writer"));
  }
  state->thread = std::move(*thread);
  return EventWriter(std::move(state));
}

namespace {
// The log keeps what happened, never the words: whoever reads the file (the activity page, the
// practice, a support bundle) must not find what the user said.
VoiceEvent event_log_without_words(VoiceEvent event) {
  std::visit(
      [](auto& record) {
        using Record = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<Record, event::Transcript> || std::is_same_v<Record, event::Dictation>) {
          record.text.clear();
        } else if constexpr (std::is_same_v<Record, event::Command>) {
          record.heard.clear();
        }
      },
      event);
  return event;
}
}  // namespace

base::Result<void> EventWriter::send(VoiceEvent event) const {
  event = event_log_without_words(std::move(event));
  if (auto failure = state_->stored_failure()) return std::unexpected(*failure);
  if (state_->closing.load()) return std::unexpected(base::Report(kStopped));
  auto sent = state_->sender.try_send(Message(std::move(event)));
  if (sent) return {};
  if (sent.error().is_closed()) return std::unexpected(state_->stored_failure().value_or(base::Report(kStopped)));
  // Under back-pressure the high-rate records go, so that the dictation path never waits on them;
  // every other record waits for room.
  const auto& waiting = std::get<VoiceEvent>(sent.error().value);
  const auto* transcript = std::get_if<event::Transcript>(&waiting);
  if (std::holds_alternative<event::Context>(waiting) ||
      (transcript && transcript->phase != TranscriptPhase::completed)) {
    return {};
  }
  if (!state_->sender.send(std::move(sent.error().value))) {
    return std::unexpected(state_->stored_failure().value_or(base::Report(kStopped)));
  }
  return {};
}

base::Result<void> EventWriter::offer(VoiceEvent event) const {
  event = event_log_without_words(std::move(event));
  if (auto failure = state_->stored_failure()) return std::unexpected(*failure);
  if (state_->closing.load()) return std::unexpected(base::Report(kStopped));
  auto sent = state_->sender.try_send(Message(std::move(event)));
  if (sent) return {};
  if (sent.error().is_full()) return std::unexpected(base::Report("event writer queue is full"));
  return std::unexpected(state_->stored_failure().value_or(base::Report(kStopped)));
}

base::Result<void> EventWriter::record_discarded(std::optional<std::string> reason) const {
  event::Dictation record;
  record.timestamp_ms = base::unix_time_ms();
  record.phase.word = DictationPhaseWord::discarded;
  record.reason = std::move(reason);
  return send(VoiceEvent{std::move(record)});
}

base::Result<void> EventWriter::close() const {
  // A failure the writer met wins over the generic text.
  auto stopped = [this] { return std::unexpected(state_->stored_failure().value_or(base::Report(kStopped))); };
  if (auto failure = state_->stored_failure()) return std::unexpected(*failure);
  state_->closing = true;
  auto [reply, answer] = base::oneshot<base::Result<void>>();
  if (!state_->sender.send(Message(CloseRequest{std::move(reply)}))) return stopped();
  auto received = answer.recv();
  if (!received) return stopped();
  return std::move(*received);
}

base::Result<void> EventWriter::flush(std::optional<std::chrono::milliseconds> allowed) const {
  auto [reply, answer] = base::oneshot<base::Result<void>>();
  const auto deadline = std::chrono::steady_clock::now() + allowed.value_or(std::chrono::milliseconds::zero());
  // A full queue is waited out within the allowance, like the answer itself.
  Message message(std::move(reply));
  while (true) {
    auto sent = state_->sender.try_send(std::move(message));
    if (sent) break;
    if (sent.error().is_closed()) return std::unexpected(base::Report("event writer stopped"));
    if (allowed && std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(base::Report("event log flush timed out"));
    message = std::move(sent.error().value);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::expected<base::Result<void>, base::RecvTimeoutError> received;
  if (allowed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    received = answer.recv_timeout(std::max(left, std::chrono::milliseconds::zero()));
  } else if (auto got = answer.recv()) {
    received = std::move(*got);
  } else {
    received = std::unexpected(base::RecvTimeoutError::disconnected);
  }
  if (!received) {
    if (received.error() == base::RecvTimeoutError::timeout)
      return std::unexpected(base::Report("event log flush timed out"));
    return std::unexpected(base::Report("event writer stopped"));
  }
  return std::move(*received);
}

std::optional<base::Report> EventWriter::failure() const { return state_->stored_failure(); }

const std::filesystem::path& EventWriter::path() const { return state_->path; }

}  // namespace tavrin::desktop::events
