#include "platform/file_chooser.hpp"

#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/process.hpp"
#include "platform/portal_request.hpp"
#include "platform/process_state.hpp"
#include "platform/user_bus.hpp"

namespace platform::file_chooser {

std::atomic<std::uint32_t> g_token{0};

namespace {

using portal::kPath;
using portal::kService;
constexpr const char* kInterface = "org.freedesktop.portal.FileChooser";

using Bus = UserBus;

// One option of the a{sv} dictionary whose value is a container: its key, then the value's own
// appending.
template <typename F>
int append_option(sd_bus_message* m, const char* key, const char* type, F value) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", key);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
  if (r >= 0) r = value();
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int append_options(sd_bus_message* m, const Dialog& dialog, const std::string& token) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = portal::append_option(m, "handle_token", token);
  if (r >= 0) r = portal::append_option(m, "modal", true);
  if (r >= 0 && dialog.kind == Kind::folder) {
    r = portal::append_option(m, "directory", true);
  }
  if (r >= 0 && !dialog.filters.empty()) {
    r = append_option(m, "filters", "a(sa(us))", [&] {
      int f = sd_bus_message_open_container(m, 'a', "(sa(us))");
      for (const Filter& filter : dialog.filters) {
        if (f >= 0) f = sd_bus_message_open_container(m, 'r', "sa(us)");
        if (f >= 0) f = sd_bus_message_append(m, "s", filter.name.c_str());
        if (f >= 0) f = sd_bus_message_open_container(m, 'a', "(us)");
        for (const std::string& ext : filter.extensions) {
          if (f >= 0) f = sd_bus_message_append(m, "(us)", 0U, ("*." + ext).c_str());
        }
        if (f >= 0) f = sd_bus_message_close_container(m);
        if (f >= 0) f = sd_bus_message_close_container(m);
      }
      if (f >= 0) f = sd_bus_message_close_container(m);
      return f;
    });
  }
  if (r >= 0 && dialog.kind == Kind::save && dialog.file_name) {
    r = portal::append_option(m, "current_name", *dialog.file_name);
  }
  if (r >= 0 && dialog.kind == Kind::save && dialog.directory) {
    // The portal takes the folder as a NUL-terminated byte string.
    r = append_option(m, "current_folder", "ay",
                      [&] { return sd_bus_message_append_array(m, 'y', dialog.directory->c_str(), dialog.directory->size() + 1); });
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// The first of a Response's "uris".
std::optional<std::string> first_uri(portal::Response& response) {
  std::optional<std::string> out;
  response.read_results([&out](const char* key, sd_bus_message* m) {
    if (std::strcmp(key, "uris") != 0 || sd_bus_message_enter_container(m, 'v', "as") <= 0) return false;
    if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
      const char* uri = nullptr;
      if (sd_bus_message_read(m, "s", &uri) > 0 && uri != nullptr && !out) out = uri;
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return true;
  });
  return out;
}

}  // namespace

std::vector<std::string> zenity_arguments(const Dialog& dialog) {
  std::vector<std::string> args{"zenity", "--file-selection", "--title=" + dialog.title};
  if (dialog.kind == Kind::save) {
    args.emplace_back("--save");
    args.emplace_back("--confirm-overwrite");
  }
  if (dialog.kind == Kind::folder) args.emplace_back("--directory");
  if (dialog.directory || dialog.file_name) {
    std::string start = dialog.directory.value_or("");
    if (!start.empty() && start.back() != '/') start += '/';
    args.push_back("--filename=" + start + dialog.file_name.value_or(""));
  }
  for (const Filter& filter : dialog.filters) {
    std::string line = "--file-filter=" + filter.name + " |";
    for (const std::string& ext : filter.extensions) line += " *." + ext;
    args.push_back(std::move(line));
  }
  return args;
}

std::optional<std::string> path_of_uri(const std::string& uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return std::nullopt;
  std::string_view rest = std::string_view(uri).substr(scheme.size());
  // A host part ("file://localhost/…") ends at the first slash.
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  rest = rest.substr(slash);
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  return out;
}

Answer Chooser::run(const Dialog& dialog) {
  if (stopped_.load()) return {};
  bool reached = false;
  Answer answer = run_portal(dialog, reached);
  if (reached || stopped_.load()) return answer;
  return run_zenity(dialog);
}

Answer Chooser::run_portal(const Dialog& dialog, bool& reached) {
  Bus bus;
  if (bus.bus == nullptr) return {Answer::Kind::unavailable, kNoDialog};
  const std::string token = "kivra" + std::to_string(getpid()) + "_" + std::to_string(++g_token);
  sd_bus_message* call = nullptr;
  const char* method = dialog.kind == Kind::save ? "SaveFile" : "OpenFile";
  int r = sd_bus_message_new_method_call(bus.bus, &call, kService, kPath, kInterface, method);
  char parent[32] = "";
  if (dialog.parent) std::snprintf(parent, sizeof parent, "x11:%llx", static_cast<unsigned long long>(*dialog.parent));
  if (r >= 0) r = sd_bus_message_append(call, "ss", parent, dialog.title.c_str());
  if (r >= 0) r = append_options(call, dialog, token);
  portal::Failure failure;
  portal::Response response;
  if (r >= 0) {
    response = portal::await_response(bus.bus, call, token, UINT64_MAX, [this] { return stopped_.load(); }, failure);
  }
  sd_bus_message_unref(call);
  // No portal, or one without a file chooser: the other road is tried.
  if (r < 0 || failure.kind == portal::Failure::Kind::call) return {Answer::Kind::unavailable, kNoDialog};
  reached = true;
  if (!response) return stopped_.load() ? Answer{} : Answer{Answer::Kind::failed, "the desktop portal went away"};
  if (!response.granted()) return {};
  const auto uri = first_uri(response);
  if (!uri) return {Answer::Kind::failed, "the desktop portal answered no file"};
  auto path = path_of_uri(*uri);
  if (!path) return {Answer::Kind::failed, "the desktop portal answered " + *uri};
  return {Answer::Kind::picked, *path};
}

Answer Chooser::run_zenity(const Dialog& dialog) {
  auto started = base::process::start_piped(zenity_arguments(dialog));
  if (!started) return {Answer::Kind::unavailable, kNoDialog};
  {
    std::lock_guard lock(mutex_);
    zenity_ = started->child.pid();
  }
  // A stop between the start and the note kills it here.
  if (stopped_.load()) ::kill(started->child.pid(), SIGKILL);
  std::string out;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(started->out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  const int status = started->child.wait();
  {
    std::lock_guard lock(mutex_);
    zenity_ = -1;
  }
  if (stopped_.load() || status == 1) return {};
  if (status != 0) return {Answer::Kind::failed, "zenity ended with status " + std::to_string(status)};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) return {};
  return {Answer::Kind::picked, out};
}

void Chooser::stop() {
  stopped_.store(true);
  std::lock_guard lock(mutex_);
  if (zenity_ > 0) ::kill(zenity_, SIGKILL);
}

}  // namespace platform::file_chooser
