#include "base/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <thread>
#include <cstring>
#include <string_view>

#include "base/file.hpp"

extern char** environ;

namespace base::process {

namespace {

int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

}  // namespace

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

std::optional<int> Child::try_wait() {
  if (pid_ < 0) return std::nullopt;
  int raw = 0;
  const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == 0) return std::nullopt;
  pid_ = -1;
  return done < 0 ? -1 : status_of(raw);
}

int Child::wait() {
  if (pid_ < 0) return -1;
  int raw = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &raw, 0);
  } while (done < 0 && errno == EINTR);
  pid_ = -1;
  return done < 0 ? -1 : status_of(raw);
}

void Child::kill() {
  if (pid_ >= 0) ::kill(pid_, SIGKILL);
}

Result<Child> start(const std::vector<std::string>& argv) { return start(argv, StartOptions{}); }

namespace {

// What the child's descriptor 0, 1 or 2 becomes: this descriptor (dup2), /dev/null (-1), or this
// process's own (`inherit`).
struct Target {
  int fd = -1;
  bool inherit = false;
};

struct Spawn {
  std::array<Target, 3> streams{};
  const std::optional<std::vector<std::string>>* environment = nullptr;
  const std::optional<std::filesystem::path>* folder = nullptr;
  const std::optional<std::filesystem::path>* program = nullptr;
  bool new_session = false;
  bool own_group = false;
};

Result<Child> spawn_with(const std::vector<std::string>& argv, const Spawn& how) {
  if (argv.empty()) return std::unexpected(Report("could not start a program without a name"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    const Target& to = how.streams[static_cast<std::size_t>(fd)];
    if (to.inherit) continue;
    if (to.fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, to.fd, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (how.folder && *how.folder) posix_spawn_file_actions_addchdir_np(&actions, (*how.folder)->c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The app's own signal mask and ignored signals stay with the app.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (how.new_session) flags |= POSIX_SPAWN_SETSID;
  if (how.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  std::vector<char*> environment;
  const bool own_environment = how.environment && *how.environment;
  if (own_environment) {
    environment.reserve((*how.environment)->size() + 1);
    for (const auto& entry : **how.environment) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
  }
  char** env = own_environment ? environment.data() : environ;

  pid_t pid = -1;
  const bool given = how.program && *how.program;
  const std::string program = given ? (*how.program)->string() : argv[0];
  const bool search = !given && argv[0].find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, args.data(), env)
                        : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), env);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(Report("could not start " + program).caused_by(std::strerror(rc)));
  return Child(pid);
}

// The two ends of one stream: the caller's and the child's.
struct Ends {
  Fd ours;
  Fd theirs;
};

Result<Ends> ends_for(Stream stream, bool child_reads) {
  if (stream == Stream::socket) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      return std::unexpected(errno_report("could not create a socket pair"));
    }
    return Ends{Fd(fds[0]), Fd(fds[1])};
  }
  if (stream != Stream::pipe) return Ends{};
  auto made = file::pipe();
  if (!made) return std::unexpected(Report(made.error()));
  if (child_reads) return Ends{std::move(made->write), std::move(made->read)};
  return Ends{std::move(made->read), std::move(made->write)};
}

}  // namespace

Result<Child> start(const std::vector<std::string>& argv, const StartOptions& options) {
  Spawn how;
  how.streams[0].fd = options.input_from;
  how.streams[2].fd = options.error_to;
  how.streams[2].inherit = options.inherit_error;
  how.environment = &options.environment;
  how.new_session = options.new_session;
  return spawn_with(argv, how);
}

Result<ConnectedChild> start_connected(const std::vector<std::string>& argv, const ConnectOptions& options) {
  const Stream streams[3] = {options.input, options.output, options.error};
  std::array<Ends, 3> ends;
  Spawn how;
  for (std::size_t i = 0; i < 3; ++i) {
    ends[i] = BASE_TRY(ends_for(streams[i], i == 0));
    how.streams[i] = {ends[i].theirs.get(), streams[i] == Stream::inherit};
  }
  how.environment = &options.environment;
  how.folder = &options.folder;
  how.program = &options.program;
  how.own_group = options.own_group;
  auto child = BASE_TRY(spawn_with(argv, how));
  // The child's ends close here with `ends`.
  return ConnectedChild{std::move(child), std::move(ends[0].ours), std::move(ends[1].ours), std::move(ends[2].ours)};
}

Result<PipedChild> start_piped(const std::vector<std::string>& argv) {
  auto started = BASE_TRY(start_connected(argv, ConnectOptions{}));
  return PipedChild{std::move(started.child), std::move(started.output), std::move(started.error)};
}

Result<int> run(const std::vector<std::string>& argv) { return run(argv, StartOptions{}); }

Result<int> run(const std::vector<std::string>& argv, const StartOptions& options) {
  auto child = BASE_TRY(start(argv, options));
  return child.wait();
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view current(*entry);
    bool replaced = false;
    for (const auto& override_ : overrides) replaced = replaced || name_of(override_) == name_of(current);
    if (!replaced) out.emplace_back(current);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

namespace {

// The fields of /proc/<pid>/stat from the third (the state) on, in order; none when there is no
// such process. The command name in parentheses may hold anything, spaces and parentheses too:
// the fields are counted from the last closing one.
std::optional<std::vector<std::string>> stat_fields(const std::string& pid) {
  auto stat = file::read_file("/proc/" + pid + "/stat");
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  std::size_t at = close + 1;
  while (at < stat->size()) {
    while (at < stat->size() && ((*stat)[at] == ' ' || (*stat)[at] == '\n')) ++at;
    const std::size_t end = stat->find_first_of(" \n", at);
    if (at < stat->size()) fields.push_back(stat->substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? stat->size() : end;
  }
  return fields;
}

std::optional<std::uint64_t> number(const std::string& text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool group_exists(pid_t group) {
  if (group <= 0 || (::kill(-group, 0) != 0 && errno != EPERM)) return false;
  // A member that has ended but waits to be reaped (by whoever reaps orphans here, which may take
  // its time) keeps the group in the kernel's eyes, and runs nothing.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    const auto fields = stat_fields(name);
    // Field 3 is the state, field 5 the process group.
    if (!fields || fields->size() < 3 || (*fields)[0] == "Z" || (*fields)[0] == "X") continue;
    if (number((*fields)[2]) == static_cast<std::uint64_t>(group)) return true;
  }
  return !!error;  // without /proc, the kernel's answer stands
}

void end_groups(const std::vector<pid_t>& groups, std::chrono::milliseconds grace) {
  const auto reap_and_count = [&] {
    std::size_t left = 0;
    for (const pid_t group : groups) {
      int status = 0;
      (void)::waitpid(group, &status, WNOHANG);
      left += group_exists(group) ? 1 : 0;
    }
    return left;
  };
  for (const pid_t group : groups) {
    if (group > 0) (void)::kill(-group, SIGTERM);
  }
  const auto until = std::chrono::steady_clock::now() + grace;
  while (reap_and_count() > 0) {
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const pid_t group : groups) {
    if (group_exists(group)) (void)::kill(-group, SIGKILL);
  }
  // SIGKILL cannot be refused; the kernel takes a moment to carry it out.
  const auto killed_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (reap_and_count() > 0 && std::chrono::steady_clock::now() < killed_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<std::uint64_t> start_ticks(pid_t pid) {
  const auto fields = stat_fields(std::to_string(pid));
  // The start is field 22.
  if (!fields || fields->size() < 20) return std::nullopt;
  return number((*fields)[19]);
}

}  // namespace base::process
