#include "base/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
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

// Spawns with standard output and error going to `out` and `err` when they are set.
Result<Child> spawn_with(const std::vector<std::string>& argv, const StartOptions& options, int out, int err) {
  if (argv.empty()) return std::unexpected(Report("could not start a program without a name"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd == 2 && err < 0 && options.inherit_error) continue;
    const int to = fd == 0 ? options.input_from : fd == 1 ? out : err >= 0 ? err : options.error_to;
    if (to >= 0) {
      posix_spawn_file_actions_adddup2(&actions, to, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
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
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);
  std::vector<char*> environment;
  if (options.environment) {
    environment.reserve(options.environment->size() + 1);
    for (const auto& entry : *options.environment) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
  }
  char** env = options.environment ? environment.data() : environ;

  pid_t pid = -1;
  const bool search = argv[0].find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env)
                        : ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(Report("could not start " + argv[0]).caused_by(std::strerror(rc)));
  return Child(pid);
}

}  // namespace

Result<Child> start(const std::vector<std::string>& argv, const StartOptions& options) {
  return spawn_with(argv, options, -1, -1);
}

Result<PipedChild> start_piped(const std::vector<std::string>& argv) {
  auto out = file::pipe();
  if (!out) return std::unexpected(Report(out.error()));
  auto err = file::pipe();
  if (!err) return std::unexpected(Report(err.error()));
  auto child = BASE_TRY(spawn_with(argv, StartOptions{}, out->write.get(), err->write.get()));
  // The write ends close here, so that the reader sees the end when the child exits.
  return PipedChild{std::move(child), std::move(out->read), std::move(err->read)};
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

}  // namespace base::process
