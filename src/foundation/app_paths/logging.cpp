#include "app_paths/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"

namespace tavrin::app_paths {

void install_panic_hook() {
  base::PanicHook previous = base::take_panic_hook();
  base::set_panic_hook([previous = std::move(previous)](const base::PanicInfo& info) {
    if (base::log::enabled(base::log::Level::error, "tavrin::app_paths")) {
      base::log::emit(base::log::Level::error, "tavrin::app_paths", "panic: " + info.description(),
                      {{"thread", info.thread.empty() ? std::string("unnamed") : info.thread},
                       {"backtrace", base::backtrace_text()}});
    }
    if (previous) previous(info);
  });
}

base::Result<std::filesystem::path> init_logging() {
  const auto logs = BASE_TRY(data_subdir(LOGS, "logs"));
  std::error_code error;
  std::filesystem::create_directories(logs, error);
  if (error) return std::unexpected(base::Report(error).context("could not create " + logs.string()));
  make_private(logs, 0700);

  const auto file = logs / "process.log";
  auto opened = base::file::open(file, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!opened) return std::unexpected(base::Report(opened.error()));
  make_private(file, 0600);

  // The descriptor stays open for the life of the process: the log is written until the end. It
  // is a file, so its lines are plain text.
  const int fd = opened->release();
  if (!base::log::install(base::log::descriptor_sink(fd, base::log::colour_wanted(fd)), base::log::Filter::from_env()))
    base::fatal("Unable to install global subscriber");

  install_panic_hook();
  return logs;
}

}  // namespace tavrin::app_paths
