#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "base/process.hpp"
#include "support/process.hpp"

extern char** environ;

namespace x11test {

Xvfb::Xvfb(const std::vector<std::string>& extra) {
  if (!have("Xvfb")) {
    why_ = "Xvfb is not installed";
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                                   "-screen", "0", "640x480x24", "-noreset"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    why_ = "Xvfb could not be started";
    return;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // As long as the tests wait for their own programs to be ready (support::kReadyWait).
  while (poll(&p, 1, static_cast<int>(support::kReadyWait.count())) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    why_ = "Xvfb did not report its display";
    return;
  }
  pid_ = pid;
  display_ = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) {
    had_previous_ = true;
    previous_ = old;
  }
  setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // A server told to end while it is still starting can miss the signal (it reaches a thread that
  // does not wake the main loop) and sleep on: after 10 s it is killed outright.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (had_previous_) {
    setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

std::string find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = rest.find(':', start);
    const std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto candidate = std::filesystem::path(dir) / program;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

bool have(const std::string& program) { return !find_program(program).empty(); }

int run(const std::vector<std::string>& argv, std::string* out, const std::string& input,
        std::chrono::milliseconds limit) {
  support::Launch launch;
  launch.program = find_program(argv.at(0));
  if (launch.program.empty()) return -1;
  launch.args.assign(argv.begin() + 1, argv.end());
  launch.stdin_text = input;
  launch.timeout = limit;
  auto outcome = support::run(launch);
  if (out) *out = outcome.out;
  return outcome.timed_out ? -1 : outcome.status;
}

std::string keys_only(const std::string& log) {
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.rfind("press ", 0) == 0 || line.rfind("release ", 0) == 0) out += line + "\n";
    start = end + 1;
  }
  return out;
}

TitledWindowProcess::TitledWindowProcess(const std::string& folder, const std::string& name, const std::string& title) {
  if (!have("xmessage") || !have("xprop") || !have("xdotool")) {
    why_ = "xmessage, xprop and xdotool are needed";
    return;
  }
  const std::string program = folder + "/" + name;
  std::error_code ec;
  std::filesystem::copy_file(find_program("xmessage"), program, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    why_ = "could not copy xmessage: " + ec.message();
    return;
  }
  base::process::ConnectOptions options;
  options.input = options.output = options.error = base::process::Stream::inherit;
  options.program = program;
  // No accessibility bus for it to join.
  options.environment = base::process::environment_with({});
  std::erase_if(*options.environment,
                [](const std::string& entry) { return entry.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
  auto started = base::process::start_connected({name, "-title", title, "hello"}, options);
  if (!started) {
    why_ = "could not start xmessage: " + started.error().alternate();
    return;
  }
  pid_ = started->child.pid();
  std::string window;
  const bool shown = eventually(
      [&] { return run({"xdotool", "search", "--name", title}, &window) == 0 && !window.empty(); },
      std::chrono::seconds(30));
  if (!shown) {
    why_ = "the window did not appear";
    return;
  }
  window = window.substr(0, window.find('\n'));
  if (run({"xprop", "-id", window, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", std::to_string(pid_)}) != 0 ||
      run({"xprop", "-root", "-f", "_NET_CLIENT_LIST", "32c", "-set", "_NET_CLIENT_LIST", window}) != 0) {
    why_ = "xprop could not list the window";
  }
}

TitledWindowProcess::~TitledWindowProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string visible_window(const std::string& name) {
  std::string out;
  if (run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, &out) != 0) return {};
  return out.substr(0, out.find('\n'));
}

std::array<int, 4> window_frame(const std::string& id) {
  std::string out;
  if (run({"xwininfo", "-id", id}, &out) != 0) return {};
  const auto field = [&](const std::string& name) {
    const auto at = out.find(name + ":");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + name.size() + 1);
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

bool window_manager_running() {
  std::string out;
  return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out) == 0 && contains(out, "window id");
}

}  // namespace x11test
