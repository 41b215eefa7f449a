#include "system_setup/url_scheme.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "durable/durable.hpp"
#include "system_setup/login_item.hpp"
#include "updater/platform.hpp"

namespace tavrin::system_setup::url_scheme {

namespace fs = std::filesystem;

namespace {
constexpr const char* kTarget = "tavrin::system_setup::url_scheme";
}

std::string desktop_entry(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tavrin\n"
         "Comment=Dictation and meeting transcripts\n"
         "Exec=" + desktop::login_item::exec_argument(executable.string()) + " app %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/tavrin;\n";
}

base::Result<fs::path> entry_path() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/') return fs::path(data) / "applications" / "tavrin.desktop";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::unexpected(base::Report("could not find the home folder"));
  return fs::path(home) / ".local" / "share" / "applications" / "tavrin.desktop";
}

base::Result<void> register_scheme(const fs::path& entry, const fs::path& executable) {
  const std::string text = desktop_entry(executable);
  const auto current = durable::read_file(entry);
  if (!current || *current != text) {
    std::error_code error;
    fs::create_directories(entry.parent_path(), error);
    if (error) return std::unexpected(base::Report("could not create the applications folder").caused_by(error.message()));
    if (auto written = durable::write_atomic(entry, text); !written) return std::unexpected(base::Report(written.error()));
  }
  const auto status = BASE_TRY(base::process::run({"xdg-mime", "default", entry.filename().string(), "x-scheme-handler/tavrin"}));
  if (status != 0) return std::unexpected(base::Report("xdg-mime failed with status " + std::to_string(status)));
  return {};
}

void register_installed_copy() {
  const auto installed = updater::platform::app_bundle();
  if (!installed) return;
  auto entry = entry_path();
  if (!entry) {
    BASE_WARN(kTarget, "could not register tavrin links", {"error", entry.error().alternate()});
    return;
  }
  auto registering = base::try_spawn("tavrin-url-scheme", [entry = *entry, executable = *installed / "bin" / "tavrin"] {
    if (auto registered = register_scheme(entry, executable); !registered) {
      BASE_WARN(kTarget, "could not register tavrin links", {"error", registered.error().alternate()});
    } else {
      BASE_INFO(kTarget, "tavrin links open this copy", {"entry", entry});
    }
  });
  if (registering) registering->detach();
}

}  // namespace tavrin::system_setup::url_scheme
