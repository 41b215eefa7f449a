#include "system_setup/login_item.hpp"

#include <cstdlib>

#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "durable/durable.hpp"
#include "updater/platform.hpp"

namespace tavrin::desktop::login_item {

namespace fs = std::filesystem;

std::string exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos) {
    quoted += '"';
    for (const char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = arg;
  }
  std::string out;
  for (const char c : quoted) {
    switch (c) {
      case '%': out += "%%"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

control::ControlPayload done(std::string message, bool changed) {
  return control::payload::Done{std::move(message), changed};
}
control::ControlPayload failed(std::string code, std::string message) {
  return control::payload::Error{std::move(code), std::move(message)};
}

}  // namespace

std::string_view status_word(LoginItemStatus status) {
  switch (status) {
    case LoginItemStatus::Off: return "off";
    case LoginItemStatus::On: return "on";
    case LoginItemStatus::RequiresApproval: return "waiting for approval in System Settings › General › Login Items";
  }
  return "off";
}

std::string autostart_entry(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tavrin\n"
         "Comment=Start Tavrin when you log in\n"
         "Exec=" + exec_argument(executable.string()) + " app --hidden\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

base::Result<fs::path> autostart_entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return fs::path(config) / "autostart" / "tavrin.desktop";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::unexpected(base::Report("could not find the home folder"));
  return fs::path(home) / ".config" / "autostart" / "tavrin.desktop";
}

base::Result<Service::Raw> AutostartService::raw_status() {
  std::error_code error;
  const auto kind = fs::symlink_status(entry_, error).type();
  if (kind == fs::file_type::not_found) return Raw::NotRegistered;
  if (error) return std::unexpected(base::Report("could not read the autostart entry").caused_by(error.message()));
  const auto text = durable::read_file(entry_);
  if (!text) return std::unexpected(base::Report(text.error()).context("could not read the autostart entry"));
  // An entry hidden or switched off by the desktop counts as not registered, as the desktop
  // then never starts it.
  for (const std::string_view line : base::unicode::split_lines(*text)) {
    const auto trimmed = base::unicode::trim(line);
    if (trimmed == "Hidden=true" || trimmed == "X-GNOME-Autostart-enabled=false") return Raw::NotRegistered;
  }
  return Raw::Enabled;
}

base::Result<void> AutostartService::register_app() {
  std::error_code error;
  fs::create_directories(entry_.parent_path(), error);
  if (error) return std::unexpected(base::Report("could not create the autostart folder").caused_by(error.message()));
  auto written = durable::write_atomic(entry_, autostart_entry(executable_));
  if (!written) return std::unexpected(base::Report(written.error()));
  return {};
}

base::Result<void> AutostartService::unregister_app() {
  std::error_code error;
  fs::remove(entry_, error);
  if (error) return std::unexpected(base::Report("could not remove the autostart entry").caused_by(error.message()));
  return {};
}

base::Result<AutostartService> system_service() {
  auto entry = BASE_TRY(autostart_entry_path());
  fs::path executable;
  if (const auto installed = updater::platform::app_bundle()) {
    executable = *installed / "bin" / "tavrin";
  } else {
    std::error_code error;
    executable = fs::canonical("/proc/self/exe", error);
    if (error) return std::unexpected(base::Report("could not find the running executable").caused_by(error.message()));
  }
  return AutostartService(std::move(entry), std::move(executable));
}

base::Result<LoginItemStatus> status(Service& service) {
  switch (BASE_TRY(service.raw_status())) {
    case Service::Raw::NotRegistered:
    case Service::Raw::NotFound: return LoginItemStatus::Off;
    case Service::Raw::Enabled: return LoginItemStatus::On;
    case Service::Raw::RequiresApproval: return LoginItemStatus::RequiresApproval;
    case Service::Raw::Unknown: break;
  }
  return std::unexpected(base::Report("macOS returned an unknown login item status"));
}

base::Result<LoginItemStatus> set(bool on, Service& service) {
  const auto raw = BASE_TRY(service.raw_status());
  switch (raw) {
    case Service::Raw::Enabled:
    case Service::Raw::RequiresApproval:
      if (!on) BASE_TRY(service.unregister_app());
      break;
    case Service::Raw::NotRegistered:
    case Service::Raw::NotFound:
      if (on) BASE_TRY(service.register_app());
      break;
    case Service::Raw::Unknown:
      return std::unexpected(base::Report("macOS returned an unknown login item status"));
  }
  return status(service);
}

control::ControlPayload run_command(Command command, Service& service, bool installed) {
  const auto current = status(service);
  if (!current) return failed("failed", current.error().alternate());
  const auto word = std::string(status_word(*current));
  if (command == Command::Show) return done("Launch at login is " + word, false);
  const bool on = command == Command::TurnOn;
  const bool already = on ? *current != LoginItemStatus::Off : *current == LoginItemStatus::Off;
  if (already) return done("Launch at login is already " + word, false);
  // An install folder with its marker is what Linux has for an installed Tavrin.app.
  if (!installed) return failed("unsupported", "only an installed Tavrin can launch at login");
  const auto changed = set(on, service);
  if (!changed) return failed("failed", "couldn't change launch at login: " + changed.error().alternate());
  return done("Launch at login is " + std::string(status_word(*changed)), true);
}

control::ControlPayload run_command(Command command) {
  auto service = system_service();
  if (!service) return failed("failed", service.error().alternate());
  return run_command(command, *service, updater::platform::app_bundle().has_value());
}

void worker_loop(Service& service, base::Receiver<LoginItemRequest>& requests, base::Sender<Answer>& answers) {
  while (auto request = requests.recv()) {
    base::Result<LoginItemStatus> result = std::unexpected(base::Report("unknown login item request"));
    switch (*request) {
      case LoginItemRequest::TurnOff: result = set(false, service); break;
      case LoginItemRequest::TurnOn: result = set(true, service); break;
      case LoginItemRequest::Report: result = status(service); break;
      case LoginItemRequest::OpenSettings:
        if (auto opened = service.open_settings(); !opened) {
          result = std::unexpected(std::move(opened).error());
        } else {
          result = status(service);
        }
        break;
    }
    Answer answer;
    if (result) {
      answer.status = *result;
    } else {
      answer.error = result.error().alternate();
      if (auto after = status(service)) answer.status = *after;
    }
    if (!answers.send(std::move(answer))) return;
  }
}

std::jthread spawn_worker(Service& service, base::Receiver<LoginItemRequest> requests, base::Sender<Answer> answers) {
  return base::spawn("login-item", [&service, requests = std::move(requests), answers = std::move(answers)]() mutable {
    worker_loop(service, requests, answers);
  });
}

}  // namespace tavrin::desktop::login_item
