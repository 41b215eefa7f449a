#include "capture_host/host.hpp"

#include <mutex>

namespace tavrin::capture_host {
namespace {

std::mutex g_factory_lock;
HostFactory g_factory;  // guarded by g_factory_lock

}  // namespace

std::expected<CaptureReport, CodedError> Host::handle(const CaptureRequest& request, dictation::audio::AudioOwner* owner) {
  const bool annotate = request.kind == CaptureRequest::Kind::annotate;
  if (annotate && (request.command == AnnotateCommand::start || request.command == AnnotateCommand::stop)) {
    auto done = run_action(request.command == AnnotateCommand::start ? 0 : 1, owner);
    if (!done) return std::unexpected(done.error());
    CaptureReport report;
    report.changed = true;
    report.recording = capture_in_progress();
    return report;
  }
  return std::unexpected(CodedError{"unsupported", "this capture host cannot do that"});
}

void set_host_factory(HostFactory factory) {
  std::lock_guard lock(g_factory_lock);
  g_factory = std::move(factory);
}

std::expected<std::unique_ptr<Host>, Error> start(const StartOptions& options, const HostFactory& factory) {
  HostFactory chosen = factory;
  if (!chosen) {
    std::lock_guard lock(g_factory_lock);
    chosen = g_factory;
  }
  if (!chosen) return std::unexpected(Error(ErrorKind::unavailable, "screen capture is not available on this system"));
  return chosen(options);
}

}  // namespace tavrin::capture_host
