#include "control/reports.hpp"

#include "base/json_record.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::control {

namespace json = base::json;

PermissionReport permission_report(std::string microphone, std::string accessibility, bool transcription_model) {
  const bool ready = microphone == PERMISSION_READY && accessibility == PERMISSION_READY && transcription_model;
  return PermissionReport{ready, std::move(microphone), std::move(accessibility), transcription_model};
}

namespace path_json {

json::Result<json::Value> write(const std::string& path) {
  if (!base::unicode::is_valid_utf8(path)) return std::unexpected(json::Error("path contains invalid UTF-8 characters"));
  return json::Value(path);
}

json::Result<json::Value> write_optional(const std::optional<std::string>& path) {
  if (!path) return json::Value(nullptr);
  return write(*path);
}

json::Result<json::Value> write_list(const std::vector<std::string>& paths) {
  json::Value out = json::Value::array();
  for (const std::string& path : paths) {
    auto one = write(path);
    if (!one) return one;
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace path_json

const base::json::Record<ModelReport>& json_record(base::json::For<ModelReport>) {
  using base::json::field;
  using R = ModelReport;
  static const auto record =
      base::json::record<R>("ModelReport", field("id", &R::id).required(), field("name", &R::name).required(),
                            field("language", &R::language).required(), field("installed", &R::installed).required(),
                            field("error", &R::error));
  return record;
}

const base::json::Record<FeatureReport>& json_record(base::json::For<FeatureReport>) {
  using base::json::field;
  using R = FeatureReport;
  static const auto record =
      base::json::record<R>("FeatureReport", field("meetings", &R::meetings).required(),
                            field("release_microphone_while_idle", &R::release_microphone_while_idle).required(),
                            field("history_retention", &R::history_retention).required());
  return record;
}

const base::json::Record<PermissionReport>& json_record(base::json::For<PermissionReport>) {
  using base::json::field;
  using R = PermissionReport;
  static const auto record = base::json::record<R>("PermissionReport", field("ready", &R::ready).required(),
                                                   field("microphone", &R::microphone).required(),
                                                   field("accessibility", &R::accessibility).required(),
                                                   field("transcription_model", &R::transcription_model).required());
  return record;
}

const base::json::Record<WindowReport>& json_record(base::json::For<WindowReport>) {
  using base::json::field;
  using R = WindowReport;
  static const auto record =
      base::json::record<R>("WindowReport", field("open", &R::open).required(), field("pane", &R::pane));
  return record;
}

const base::json::Record<CapabilityReport>& json_record(base::json::For<CapabilityReport>) {
  using base::json::field;
  using R = CapabilityReport;
  static const auto record = base::json::record<R>("CapabilityReport", field("state", &R::state).required(),
                                                   field("reason", &R::reason).required());
  return record;
}

const base::json::Record<DesktopReport>& json_record(base::json::For<DesktopReport>) {
  using base::json::field;
  using R = DesktopReport;
  static const auto record =
      base::json::record<R>("DesktopReport", field("session", &R::session).required(),
                            field("family", &R::family).required(), field("capabilities", &R::capabilities));
  return record;
}

const base::json::Record<GrantedShortcutReport>& json_record(base::json::For<GrantedShortcutReport>) {
  using base::json::field;
  using R = GrantedShortcutReport;
  static const auto record =
      base::json::record<R>("GrantedShortcutReport", field("name", &R::name).required(), field("trigger", &R::trigger));
  return record;
}

const base::json::Record<ListenerReport>& json_record(base::json::For<ListenerReport>) {
  using base::json::field;
  using R = ListenerReport;
  static const auto record =
      base::json::record<R>("ListenerReport", field("running", &R::running).required(),
                            field("status", &R::status).required(), field("shortcuts", &R::shortcuts).skip_if_empty());
  return record;
}

const base::json::Record<CaptureReport>& json_record(base::json::For<CaptureReport>) {
  using base::json::field;
  using R = CaptureReport;
  static const auto record =
      base::json::record<R>("CaptureReport", field("state", &R::state).required(), field("recording", &R::recording),
                            field("pending_jobs", &R::pending_jobs).required());
  return record;
}

const base::json::Record<MeetingReport>& json_record(base::json::For<MeetingReport>) {
  using base::json::field;
  using R = MeetingReport;
  static const auto record =
      base::json::record<R>("MeetingReport", field("state", &R::state).required(), field("title", &R::title),
                            field("elapsed_seconds", &R::elapsed_seconds));
  return record;
}

const base::json::Record<MarvexCaptureOutcome>& json_record(base::json::For<MarvexCaptureOutcome>) {
  using base::json::field;
  using R = MarvexCaptureOutcome;
  static const auto record =
      base::json::record<R>("MarvexCaptureOutcome", field("bundle", &R::bundle).required().write_with(path_json::write),
                            field("stage", &R::stage).required(), field("words", &R::words), field("gaps", &R::gaps),
                            field("missing_transcript", &R::missing_transcript));
  return record;
}

const base::json::Record<MarvexCaptureSummary>& json_record(base::json::For<MarvexCaptureSummary>) {
  using base::json::field;
  using R = MarvexCaptureSummary;
  static const auto record = base::json::record<R>(
      "MarvexCaptureSummary", field("id", &R::id).required(),
      field("bundle", &R::bundle).required().write_with(path_json::write),
      field("created_at_ms", &R::created_at_ms).required(), field("duration_ms", &R::duration_ms).required(),
      field("mode", &R::mode).required(), field("app", &R::app), field("words", &R::words).required(),
      field("interrupted", &R::interrupted));
  return record;
}

}  // namespace tavrin::control
