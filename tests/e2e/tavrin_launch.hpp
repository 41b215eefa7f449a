#pragma once
// How the end-to-end tests start the built `tavrin`: a private data folder, no colour, the
// default log filter.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

inline support::Launch tavrin_launch(const std::filesystem::path& data, std::vector<std::string> args) {
  support::Launch launch;
  launch.program = support::built(TAVRIN_EXE);
  launch.args = std::move(args);
  launch.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = data.string();
  launch.env["NO_COLOR"] = "1";
  // The sound and desktop-settings libraries keep files of their own in these folders, which are
  // under the home folder by default.
  launch.env["XDG_CONFIG_HOME"] = (data / "config").string();
  launch.env["XDG_CACHE_HOME"] = (data / "cache").string();
  launch.unset_env = {"SPDLOG_LEVEL"};
  // The vision models come from a loopback host that answers nothing, unless a test serves them:
  // the app fetches them at start-up and for every recording with the default settings, and
  // these tests reach nothing beyond loopback.
  static const support::TempDir unserved;
  static const std::filesystem::path no_models = [] {
    const std::filesystem::path file = unserved / "vision-models.json";
    support::write_file(file, R"({"host": "https://127.0.0.1:9"})");
    return file;
  }();
  launch.env["TAVRIN_TEST_VISION_MODELS"] = no_models.string();
  // The same for the spoken-language model, which start-up fetches with the default settings.
  launch.env["TAVRIN_TEST_LANGUAGE_MODEL_HOST"] = "https://127.0.0.1:9";
  // A run that works ends long before; the limit only ends one that hangs, and a sanitizer
  // build on a loaded machine can take several seconds just to start.
  launch.timeout = std::chrono::seconds(60);
  return launch;
}

// Whether a run of `tavrin` exited with status 0; else how it ended, how long it took and its
// standard error, so that a failure says why.
inline ::testing::AssertionResult exited_cleanly(const support::Outcome& outcome) {
  if (outcome.status == 0) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure() << "exit status " << outcome.status;
  if (outcome.signal != 0) failure << ", signal " << outcome.signal;
  if (outcome.timed_out) failure << ", timed out";
  return failure << ", after " << outcome.elapsed.count() << " ms; standard error:\n" << outcome.err;
}

// Settings for a run that is not about the spoken language. With language detection on (the
// default) and no model in place, a take starts the model's download from its public host, and
// these tests reach nothing beyond loopback.
inline void write_settings_without_language_detection(const std::filesystem::path& data) {
  support::write_file(data / "settings.json", R"({"language_detection": false})");
}

// A signed-in account whose token the cloud stand-in takes, readable by its owner alone as the
// app keeps it.
inline void write_signed_in_account(const std::filesystem::path& data) {
  const std::filesystem::path file = data / "tavrin-account.json";
  support::write_file(file, R"({"client_id":"client-0","access_token":"access-0","refresh_token":"refresh-0",)"
                            R"("expires_at_ms":0,"email":"user@example.com","name":"Test User"})");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

// `tavrin app` is ready for requests once its discovery file is out and its event loop runs (its
// log says so). Until then its first turn (the window's first frame, the overlays) holds the main
// thread, and on a busy machine a request sent at the discovery file alone can run out of its ten
// seconds.
// `earlier_starts` is how many apps had started on this data folder before the one waited for
// (app_starts): a restart after a kill finds the old app's discovery file and log line.
inline std::size_t app_starts(const std::filesystem::path& data) {
  const std::string log = support::read_file(data / "logs" / "process.log");
  std::size_t starts = 0;
  for (auto at = log.find("desktop event loop running"); at != std::string::npos;
       at = log.find("desktop event loop running", at + 1))
    ++starts;
  return starts;
}
inline bool app_ready(const std::filesystem::path& data, std::size_t earlier_starts = 0) {
  std::error_code error;
  if (!std::filesystem::exists(data / "local-api.json", error)) return false;
  return app_starts(data) > earlier_starts;
}
