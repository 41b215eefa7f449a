#include "capture_host/host.hpp"

namespace tavrin::capture_host {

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

std::expected<std::unique_ptr<Host>, Error> start(const StartOptions& options, const HostFactory& factory) {
  if (!factory) return std::unexpected(Error(ErrorKind::unavailable, "screen capture is not available on this system"));
  return factory(options);
}

}  // namespace tavrin::capture_host
