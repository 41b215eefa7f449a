#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/process.hpp"

extern char** environ;

namespace support {

namespace {

std::vector<std::string> build_environment(const Launch& launch) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& name : launch.unset_env) merged.erase(name);
  for (const auto& [name, value] : launch.env) merged[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

Child::Child(const Launch& launch) : started_(std::chrono::steady_clock::now()) {
  std::vector<std::string> args;
  args.push_back(launch.argv0.value_or(launch.program.string()));
  for (const auto& a : launch.args) args.push_back(a);
  base::process::ConnectOptions options;
  options.input = base::process::Stream::pipe;
  options.environment = build_environment(launch);
  // Each child gets its own process group, so a test can signal it alone.
  options.own_group = true;
  options.program = launch.program;
  auto started = base::process::start_connected(args, options);
  if (!started) throw std::runtime_error(started.error().alternate());
  pid_ = started->child.pid();
  // Small inputs fit the pipe buffer; tests do not send more.
  if (!launch.stdin_text.empty()) (void)base::file::write_all(started->input.get(), launch.stdin_text);
  if (launch.hold_stdin) in_fd_ = std::move(started->input);
  out_fd_ = std::move(started->output);
  err_fd_ = std::move(started->error);
  set_nonblocking(out_fd_.get());
  set_nonblocking(err_fd_.get());
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &wait_status_, 0);
  }
}

void Child::write_stdin(const std::string& text) {
  if (in_fd_) (void)base::file::write_all(in_fd_.get(), text);
}

void Child::close_stdin() { in_fd_.reset(); }

void Child::signal(int number) { ::kill(pid_, number); }

bool Child::running() {
  if (reaped_) return false;
  const pid_t r = ::waitpid(pid_, &wait_status_, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    outcome_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    return false;
  }
  return true;
}

void Child::drain(bool block_until_eof, std::chrono::steady_clock::time_point deadline) {
  char buffer[65536];
  while (out_fd_ || err_fd_) {
    pollfd fds[2];
    int count = 0;
    if (out_fd_) fds[count++] = {out_fd_.get(), POLLIN, 0};
    if (err_fd_) fds[count++] = {err_fd_.get(), POLLIN, 0};
    int timeout = 0;
    if (block_until_eof) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return;
      timeout = static_cast<int>(std::min<long long>(left, 50));
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
    if (ready < 0 && errno != EINTR) return;
    bool any = false;
    for (int i = 0; i < count; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const auto n = base::file::read_some(fds[i].fd, buffer);
      if (n && *n > 0) {
        any = true;
        (fds[i].fd == out_fd_.get() ? outcome_.out : outcome_.err).append(buffer, *n);
      } else if (n || n.error().code() != std::errc::resource_unavailable_try_again) {
        (fds[i].fd == out_fd_.get() ? out_fd_ : err_fd_).reset();
      }
    }
    if (!block_until_eof && !any) return;
  }
}

std::string Child::err_so_far() {
  drain(false, {});
  return outcome_.err;
}

std::string Child::out_so_far() {
  drain(false, {});
  return outcome_.out;
}

Outcome Child::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    drain(false, {});
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome_.timed_out = true;
      ::kill(pid_, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is gone; what it left in the pipes is still there (a grandchild may hold them
  // open, so reading is bounded by the deadline too).
  drain(true, std::max(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(500)));
  if (WIFEXITED(wait_status_)) outcome_.status = WEXITSTATUS(wait_status_);
  if (WIFSIGNALED(wait_status_)) outcome_.signal = WTERMSIG(wait_status_);
  return outcome_;
}

Outcome run(const Launch& launch) {
  Child child(launch);
  return child.wait(launch.timeout);
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path == nullptr ? "/usr/bin:/bin" : path;
  std::size_t start = 0;
  while (start <= folders.size()) {
    const auto end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::set<std::string> thread_ids(pid_t pid) {
  std::set<std::string> ids;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error))
    ids.insert(it->path().filename().string());
  return ids;
}

namespace {

std::uint64_t anonymous_memory_kb(pid_t pid) {
  const auto status = base::file::read_file(std::filesystem::path("/proc") / std::to_string(pid) / "status");
  if (!status) return 0;
  const auto at = status->find("RssAnon:");
  return at == std::string::npos ? 0 : std::stoull(status->substr(at + 8));
}

}  // namespace

std::uint64_t settled_anonymous_memory_kb(pid_t pid) {
  using namespace std::chrono_literals;
  std::vector<std::uint64_t> readings{anonymous_memory_kb(pid)};
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(500ms);
    readings.push_back(anonymous_memory_kb(pid));
    if (readings.size() < 3) continue;
    const std::uint64_t now = readings.back();
    const std::uint64_t before = readings[readings.size() - 3];
    if ((now > before ? now - before : before - now) <= 2 * 1024) return now;
  }
  return readings.back();
}

bool memory_came_back(pid_t pid, std::vector<std::uint64_t>& after, std::uint64_t slack_kb, std::string& seen) {
  using namespace std::chrono_literals;
  if (after.empty()) return false;
  const std::uint64_t bound = after.front() + slack_kb;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (after.back() > bound && std::chrono::steady_clock::now() < until) {
    after.push_back(settled_anonymous_memory_kb(pid));
    if (after.back() == 0) break;
  }
  seen.clear();
  for (const auto kb : after) seen += std::to_string(kb / 1024) + " MB ";
  return after.back() <= bound;
}

std::string thread_name(pid_t pid, const std::string& id) {
  const std::filesystem::path comm = std::filesystem::path("/proc") / std::to_string(pid) / "task" / id / "comm";
  std::string name = base::file::read_file(comm).value_or(std::string());
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace support
