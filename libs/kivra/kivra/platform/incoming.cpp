#include "kivra/platform/incoming.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace kivra::platform::incoming {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "kivra::platform::incoming";
// How long an accepted peer may take to send its line before it is dropped.
constexpr int kPeerTimeoutMs = 2'000;

// A folder is ours alone when it is a real folder (not a link) of our uid that nobody else may
// enter or list.
base::Result<void> check_private_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(base::errno_report("could not inspect " + folder.string()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(base::Report("the folder " + folder.string() + " can be reached by other users"));
  }
  return {};
}

base::Result<fs::path> private_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    BASE_TRY(check_private_folder(runtime));
    return fs::path(runtime);
  }
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error) / ("kivra-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(base::errno_report("could not create " + folder.string()));
  }
  BASE_TRY(check_private_folder(folder));
  return folder;
}

base::Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) {
    return std::unexpected(base::Report("the socket path is too long: " + path.string()));
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

base::Result<base::Fd> connect_to(const fs::path& path) {
  const auto address = BASE_TRY(address_of(path));
  base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(base::errno_report("could not make a socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(base::errno_report("could not reach " + path.string()));
  }
  return fd;
}

std::optional<uid_t> peer_credentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

// One line of at most MAX_LINE bytes with its line feed; none for a longer line, an early end
// or a peer that does not send it in time.
std::optional<std::string> read_line(int fd) {
  base::file::LineReader lines(fd, MAX_LINE - 1);
  auto line = lines.next(std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs));
  if (!line || !*line || (*line)->too_long) return std::nullopt;
  return std::move((*line)->text);
}

}  // namespace

fs::path socket_path(std::string_view app_id) {
  const std::string name = "kivra-" + std::string(app_id) + ".sock";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') return fs::path(runtime) / name;
  std::error_code error;
  return fs::temp_directory_path(error) / ("kivra-" + std::to_string(::getuid())) / name;
}

struct Listener::State {
  fs::path path;
  ino_t inode = 0;
  base::Fd socket;
  base::Fd wake_read;
  base::Fd wake_write;
  std::jthread thread;

  ~State() {
    if (wake_write.valid()) (void)::write(wake_write.get(), "x", 1);
    if (thread.joinable()) thread.join();
    // Only our own socket goes: a later copy may have replaced it.
    struct stat info {};
    if (!path.empty() && ::lstat(path.c_str(), &info) == 0 && info.st_ino == inode) ::unlink(path.c_str());
  }
};

base::Result<Listener> Listener::open(std::string_view app_id, std::function<void(Message)> received, Options options) {
  const auto folder = BASE_TRY(base::with_context(private_folder(), "could not open the incoming socket"));
  auto state = std::make_unique<State>();
  state->path = folder / ("kivra-" + std::string(app_id) + ".sock");
  const auto address = BASE_TRY(address_of(state->path));

  // A copy that still answers keeps its socket; a leftover of a killed one is replaced.
  if (struct stat info {}; ::lstat(state->path.c_str(), &info) == 0) {
    if (connect_to(state->path)) return std::unexpected(base::Report("another copy already listens on " + state->path.string()));
    if (::unlink(state->path.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(base::errno_report("could not replace " + state->path.string()));
    }
  }
  state->socket = base::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->socket.valid()) return std::unexpected(base::errno_report("could not make a socket"));
  // The folder keeps others out; the mode says so again for the file itself.
  const mode_t previous = ::umask(077);
  const int bound = ::bind(state->socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_error = errno;
  ::umask(previous);
  if (bound != 0) {
    errno = bind_error;
    return std::unexpected(base::errno_report("could not bind " + state->path.string()));
  }
  (void)::chmod(state->path.c_str(), 0600);
  struct stat info {};
  if (::lstat(state->path.c_str(), &info) == 0) state->inode = info.st_ino;
  if (::listen(state->socket.get(), 8) != 0) return std::unexpected(base::errno_report("could not listen on " + state->path.string()));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(base::errno_report("could not make a pipe"));
  state->wake_read = base::Fd(pipe_fds[0]);
  state->wake_write = base::Fd(pipe_fds[1]);

  auto peer_uid = options.peer_uid ? std::move(options.peer_uid) : peer_credentials;
  State* shared = state.get();
  state->thread = BASE_TRY(base::try_spawn("kivra-incoming", [shared, received = std::move(received), peer_uid,
                                                              url = std::move(options.url)] {
    while (true) {
      pollfd fds[2] = {{shared->socket.get(), POLLIN, 0}, {shared->wake_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      base::Fd peer(::accept4(shared->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid()) continue;
      const auto uid = peer_uid(peer.get());
      if (!uid || *uid != ::getuid()) {
        BASE_WARN(kTarget, "refused a connection from another user");
        continue;
      }
      const auto line = read_line(peer.get());
      if (!line) continue;
      if (*line == "reopen" && received) {
        received(Message::reopen);
      } else if (line->starts_with("url ") && url) {
        url(line->substr(4));
      }
      // Other lines belong to later forms of the link and are dropped.
    }
  }));
  return Listener(std::move(state));
}

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

const fs::path& Listener::path() const { return state_->path; }

namespace {

base::Result<void> send_line(std::string_view app_id, std::string_view line) {
  const auto fd = BASE_TRY(connect_to(socket_path(app_id)));
  // One line of a few kilobytes at most fits the socket's buffer in one send; MSG_NOSIGNAL keeps a
  // copy that went away from ending this one with SIGPIPE.
  if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    return std::unexpected(base::errno_report("could not send to the running copy"));
  }
  return {};
}

}  // namespace

base::Result<void> send_reopen(std::string_view app_id) { return send_line(app_id, "reopen\n"); }

base::Result<void> send_url(std::string_view app_id, std::string_view link) {
  if (link.find_first_of("\r\n") != std::string_view::npos) return std::unexpected(base::Report("a link holds a line break"));
  const std::string line = "url " + std::string(link) + "\n";
  if (line.size() > MAX_LINE) return std::unexpected(base::Report("a link is too long to hand over"));
  return send_line(app_id, line);
}

}  // namespace kivra::platform::incoming
