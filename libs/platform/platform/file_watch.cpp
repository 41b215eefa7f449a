#include "platform/file_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace platform::file_watch {

namespace {

// Writers that replace a file by renaming and then touch it again produce a short burst of events:
// wait this long after the first one and report the burst once.
constexpr auto kSettle = std::chrono::milliseconds(50);

// Reads every queued event; true when one of them names the watched file.
bool drain_names(int fd, const std::string& name) {
  bool named = false;
  alignas(inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) return named;  // EAGAIN: the queue is empty
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      if (event->len > 0 && name == event->name) named = true;
      // The folder itself went away or was unmounted: report it, the reader finds out why.
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) named = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace

struct FileWatch::State {
  base::Fd inotify;
  base::Fd wake;
  std::jthread thread;
};

base::Result<std::unique_ptr<FileWatch>> FileWatch::start(const std::filesystem::path& folder, std::string name,
                                                          std::string thread_name,
                                                          std::function<void()> on_change) {
  base::Fd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (inotify.get() < 0) return std::unexpected(base::errno_report("could not start a file watch"));
  if (::inotify_add_watch(inotify.get(), folder.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    return std::unexpected(base::errno_report("could not watch " + folder.string()));
  }
  base::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return std::unexpected(base::errno_report("could not start a file watch"));

  auto state = std::unique_ptr<State>(new State{std::move(inotify), std::move(wake), {}});
  const int inotify_fd = state->inotify.get();
  const int wake_fd = state->wake.get();
  state->thread = base::spawn(std::move(thread_name), [inotify_fd, wake_fd, name = std::move(name),
                                                       on_change = std::move(on_change)] {
    std::array<pollfd, 2> fds{pollfd{inotify_fd, POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        BASE_WARN("platform::file_watch", "file watch stopped", {"error", std::strerror(errno)});
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      bool named = drain_names(inotify_fd, name);
      // Gather the rest of the burst; the wake descriptor still ends the wait at once.
      std::array<pollfd, 1> wake{pollfd{wake_fd, POLLIN, 0}};
      const int settled = base::file::poll_restarting(wake, static_cast<int>(kSettle.count()));
      if (settled > 0) return;
      named = drain_names(inotify_fd, name) || named;
      if (named) on_change();
    }
  });
  return std::unique_ptr<FileWatch>(new FileWatch(std::move(state)));
}

namespace {

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

base::Result<std::unique_ptr<FolderWatch>> FolderWatch::start(const std::filesystem::path& folder) {
  base::Fd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (inotify.get() < 0) return std::unexpected(base::errno_report("could not start a folder watch"));
  const int top = ::inotify_add_watch(inotify.get(), folder.c_str(), kFolderEvents);
  if (top < 0) return std::unexpected(base::errno_report("could not watch " + folder.string()));
  // The inner folders are added after the top one, so a folder made in between is still seen.
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_directory(error)) continue;
    if (::inotify_add_watch(inotify.get(), it->path().c_str(), kFolderEvents) < 0) {
      return std::unexpected(base::errno_report("could not watch " + it->path().string()));
    }
  }
  return std::unique_ptr<FolderWatch>(new FolderWatch(std::move(inotify), folder, top));
}

FolderWatch::FolderWatch(base::Fd fd, std::filesystem::path folder, int top)
    : fd_(std::move(fd)), folder_(std::move(folder)), top_(top) {}

bool FolderWatch::take_changes() {
  if (broken_) return true;
  bool changed = false;
  alignas(inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    if (got <= 0) break;  // EAGAIN: the queue is empty
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // An inner folder's own IN_IGNORED follows its removal, which its parent reported.
      if ((event->mask & IN_IGNORED) != 0 && event->wd != top_) continue;
      changed = true;
      if ((event->mask & IN_Q_OVERFLOW) != 0 || (event->wd == top_ && (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0)) {
        broken_ = true;
      }
      const bool new_folder = event->wd == top_ && event->len > 0 && (event->mask & IN_ISDIR) != 0 &&
                              (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
      if (new_folder && ::inotify_add_watch(fd_.get(), (folder_ / event->name).c_str(), kFolderEvents) < 0) broken_ = true;
    }
  }
  return changed || broken_;
}

FileWatch::FileWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileWatch::~FileWatch() {
  const std::uint64_t one = 1;
  (void)!::write(state_->wake.get(), &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace platform::file_watch
