#include "control/cli/labs.hpp"

#include <algorithm>
#include <cstdio>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "control/cli/terminal_text.hpp"
#include "desktop/i18n.hpp"

namespace tavrin::control::cli {

namespace {

using labs::LabsFeature;

// The settings as they stand, with the policy applied, neither saved nor applied.
base::Result<app_settings::AppSettings> read_settings(const LabsEnvironment& environment) {
  return app_settings::persistence::read_settings(environment.settings, environment.flags);
}

bool managed(LabsFeature feature, policy::PolicyFlags flags) {
  if (flags.has(policy::DISABLE_LABS)) return true;
  return feature == LabsFeature::annotate_replay && flags.has(policy::DISABLE_ANNOTATE);
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string list_text(const app_settings::AppSettings& settings, const LabsEnvironment& environment) {
  std::vector<LabsFeature> listed;
  std::size_t width = 13;
  for (std::size_t i = 0; i < labs::FEATURE_COUNT; ++i) {
    const auto feature = static_cast<LabsFeature>(i);
    if (!labs::is_offered(feature, environment.offering)) continue;
    listed.push_back(feature);
    width = std::max(width, labs::feature_id(feature).size());
  }
  std::string out;
  for (LabsFeature feature : listed) {
    const auto& info = labs::feature_info(feature);
    const char* state = managed(feature, environment.flags) ? "managed"
                        : labs::feature_value(feature, settings) ? "on"
                                                                 : "off";
    out += padded(info.id, width) + "  " + padded(state, 7) + "  " + padded("everyone", 8) + "  ";
    // The id, state and audience columns stay as `labs on|off` and scripts read them.
    out += std::string(desktop::i18n::translate(info.description)) + " " +
           desktop::i18n::translate_with("(tavrin settings {})", info.setting_key) + "\n";
  }
  return out;
}

std::string turned(LabsFeature feature, bool on) {
  return desktop::i18n::translate_with(on ? "Turned {} on." : "Turned {} off.", labs::feature_id(feature)) + "\n";
}

base::Result<std::string> switch_feature(const std::string& name, bool on, const LabsEnvironment& environment) {
  BASE_TRY(read_settings(environment));
  if (auto message = labs::retired_message(name)) return std::string(*message) + "\n";
  const LabsFeature feature = BASE_TRY(labs::parse_feature(name, environment.offering));
  if (feature == LabsFeature::annotate_replay && environment.flags.has(policy::DISABLE_ANNOTATE)) {
    return std::unexpected(base::Report(std::string(desktop::i18n::translate("Annotate is managed by your organization"))));
  }
  if (environment.flags.has(policy::DISABLE_LABS)) {
    return std::unexpected(base::Report(std::string(desktop::i18n::translate("Labs features are managed by your organization"))));
  }

  const auto key = labs::feature_setting_key(feature);
  auto answer = environment.set_in_running_app(key, on ? "true" : "false");
  if (auto* reply = std::get_if<base::Result<void>>(&answer)) {
    if (!*reply) return std::unexpected(std::move(reply->error()));
    return turned(feature, on);
  }

  // The app is not running: change the file itself, loading, changing and saving under the
  // settings write lock so that a save in between is not lost.
  app_settings::AppSettings saved;
  const bool changed = BASE_TRY(app_settings::persistence::update_settings(
      environment.settings,
      [&](app_settings::AppSettings& settings) {
        if (labs::feature_value(feature, settings) == on) return false;
        labs::set_feature_value(feature, settings, on);
        saved = settings;
        return true;
      },
      environment.flags));
  if (!changed) {
    return desktop::i18n::translate_with(on ? "{} is already on." : "{} is already off.", labs::feature_id(feature)) +
           "\n";
  }
  // Applying publishes the settings' interface language too; the command line keeps the one it
  // chose at its start, so that one command never speaks two languages.
  const auto language = desktop::i18n::UI_LANGUAGE.load(std::memory_order_relaxed);
  app_settings::apply(saved, environment.flags);
  desktop::i18n::UI_LANGUAGE.store(language, std::memory_order_relaxed);
  return turned(feature, on);
}

}  // namespace

base::Result<LabsEnvironment> LabsEnvironment::current(RunningAppSetter set_in_running_app) {
  auto path = BASE_TRY(app_settings::persistence::settings_path());
  return LabsEnvironment{std::move(path), policy::managed(), labs::Offering::this_build(),
                         std::move(set_in_running_app)};
}

base::Result<std::string> run_labs(const command::Labs& labs, const LabsEnvironment& environment) {
  if (!labs.command) return list_text(BASE_TRY(read_settings(environment)), environment);
  return std::visit(
      [&](const auto& form) -> base::Result<std::string> {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, labs_command::List>) {
          return list_text(BASE_TRY(read_settings(environment)), environment);
        } else if constexpr (std::is_same_v<Form, labs_command::On>) {
          return switch_feature(form.feature, true, environment);
        } else if constexpr (std::is_same_v<Form, labs_command::Off>) {
          return switch_feature(form.feature, false, environment);
        } else {
          const LabsFeature feature = BASE_TRY(labs::parse_feature(form.feature, environment.offering));
          return labs::feature_link("tavrin", feature) + "\n";
        }
      },
      static_cast<const LabsCommand::variant&>(*labs.command));
}

int labs_subcommand(const command::Labs& labs, const RunningAppSetter& set_in_running_app) {
  auto outcome = [&]() -> base::Result<std::string> {
    return run_labs(labs, BASE_TRY(LabsEnvironment::current(set_in_running_app)));
  }();
  if (!outcome) return print_failure(outcome.error().alternate());
  (void)print_text(stdout, *outcome);
  return 0;
}

}  // namespace tavrin::control::cli
