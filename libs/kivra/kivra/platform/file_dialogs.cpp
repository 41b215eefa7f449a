#include "kivra/platform/file_dialogs.hpp"

#include <system_error>
#include <thread>

#include "base/thread.hpp"
#include "kivra/runtime/runtime.hpp"
#include "platform/file_chooser.hpp"

namespace kivra::file_dialog {

namespace {

namespace fc = ::platform::file_chooser;

fc::Dialog chooser_dialog(const DialogRequest& d, std::optional<std::uint64_t> parent) {
  fc::Dialog out;
  out.kind = d.kind == DialogKind::Save ? fc::Kind::save : d.kind == DialogKind::Folder ? fc::Kind::folder : fc::Kind::open;
  out.title = d.title;
  for (const FileFilter& f : d.filters) out.filters.push_back({f.name, f.extensions});
  // A start folder that is gone (or a file) would leave the dialog nowhere: the desktop's
  // default place serves instead.
  std::error_code error;
  if (d.directory && std::filesystem::is_directory(*d.directory, error)) out.directory = d.directory->string();
  out.file_name = d.file_name;
  out.parent = parent;
  return out;
}

Answer answer_of(const fc::Answer& a) {
  switch (a.kind) {
    case fc::Answer::Kind::picked: return std::optional<std::filesystem::path>(a.text);
    case fc::Answer::Kind::cancelled: return std::optional<std::filesystem::path>{};
    case fc::Answer::Kind::unavailable:
    case fc::Answer::Kind::failed: return std::unexpected(FileDialogError{a.text});
  }
  return std::optional<std::filesystem::path>{};
}

}  // namespace

Answer pick_blocking(const DialogRequest& dialog, Fixture* fixture, std::optional<std::uint64_t> parent) {
  if (fixture != nullptr) {
    std::lock_guard lock(fixture->mutex);
    if (fixture->entries.empty()) return std::unexpected(FileDialogError{"file dialog fixture exhausted"});
    const Fixture::Entry& front = fixture->entries.front();
    if (front.kind != dialog.kind) {
      return std::unexpected(FileDialogError{"expected " + std::string(kind_name(front.kind)) + " dialog, received " +
                                             std::string(kind_name(dialog.kind))});
    }
    auto path = front.path;
    fixture->entries.pop_front();
    return path;
  }
  fc::Chooser chooser;
  return answer_of(chooser.run(chooser_dialog(dialog, parent)));
}

// The dialog being shown: its chooser, and the answer its thread leaves.
struct Presenter::Showing {
  std::uint64_t id = 0;
  fc::Chooser chooser;
  std::mutex mutex;
  std::optional<fc::Answer> answer;  // under mutex
  std::jthread thread;
};

Presenter::Presenter(std::function<void()> wake) : wake_(std::move(wake)) {}

Presenter::~Presenter() { stop(); }

void Presenter::present(runtime::RuntimeCore& rt, std::uint64_t window) {
  if (showing_) return;
  auto pending = rt.take_file_dialog_request();
  if (!pending) return;
  auto showing = std::make_shared<Showing>();
  showing->id = pending->id;
  // The thread's state lives until it is joined: by `poll`, or by the joiner `stop` leaves.
  auto started = base::try_spawn(
      "kivra-file-dialog", [raw = showing.get(), dialog = chooser_dialog(pending->request, window), wake = wake_] {
        fc::Answer answer = raw->chooser.run(dialog);
        {
          std::lock_guard lock(raw->mutex);
          raw->answer = std::move(answer);
        }
        if (wake) wake();
      });
  if (started) {
    showing->thread = std::move(*started);
  } else {
    // No thread, no dialog: the handler hears why at the next poll.
    showing->answer = fc::Answer{fc::Answer::Kind::failed, "could not show the file dialog: " + started.error().alternate()};
  }
  showing_ = std::move(showing);
}

bool Presenter::poll(runtime::RuntimeCore& rt) {
  if (!showing_) return false;
  std::optional<fc::Answer> answer;
  {
    std::lock_guard lock(showing_->mutex);
    answer = showing_->answer;
  }
  if (!answer) return false;
  if (showing_->thread.joinable()) showing_->thread.join();
  const std::uint64_t id = showing_->id;
  showing_.reset();
  using A = runtime::action::FileDialogAnswer;
  A queued{A::Kind::scripted, std::nullopt, id};
  const Answer result = answer_of(*answer);
  if (!result) {
    queued.kind = A::Kind::refused;
    queued.answer = result.error().message;
  } else if (*result) {
    queued.kind = A::Kind::picked_path;
    queued.answer = (*result)->string();
  }
  // A newer dialog the runtime keeps stays in place; this answer still goes to its callback.
  rt.queue_file_dialog_answer(std::move(queued));
  return true;
}

void Presenter::stop() {
  if (!showing_) return;
  auto showing = std::move(showing_);
  showing->chooser.stop();
  // The thread ends soon after the stop; it keeps what it uses alive until then.
  if (!showing->thread.joinable()) return;
  std::jthread thread = std::move(showing->thread);
  auto joiner = base::try_spawn("kivra-dialog-join",
                                [thread = std::move(thread), keep = showing]() mutable { thread.join(); });
  // Without a joiner, this thread waits for the stopped dialog to end.
  if (joiner) joiner->detach();
}

}  // namespace kivra::file_dialog
