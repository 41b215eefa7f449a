#include "desktop/onboarding.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>

#include "base/file.hpp"
#include "app_settings/settings.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop::onboarding {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::string step_text(std::optional<OnboardingStep> step) { return step ? std::string(step_name(*step)) : "none"; }

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(OnboardingFiles, MarkersStepsAndStamps) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::function<std::string(const fs::path&)> act;
    std::string answer;
    std::set<std::string> after;
  };
  const auto complete = [](const fs::path& f) { return std::string(is_complete(f) ? "true" : "false"); };
  const auto resume_twice = [](std::uint64_t now) {
    return [now](const fs::path& f) {
      const auto first = step_text(take_resume_step(f, now));
      return first + "," + step_text(take_resume_step(f, now));
    };
  };
  const Case cases[] = {
      {"settings from before the markers count as complete", {{"settings.json", "{}"}}, complete, "true",
       {"settings.json", "onboarding-complete"}},
      {"a pending marker wins over old settings", {{"settings.json", "{}"}, {"onboarding-pending", ""}}, complete,
       "false", {"settings.json", "onboarding-pending"}},
      {"nothing at all is not complete", {}, complete, "false", {}},
      {"the completion marker alone", {{"onboarding-complete", ""}}, complete, "true", {"onboarding-complete"}},
      {"a step surrounded by white space", {{"onboarding-step", "  try-it\n"}},
       [](const fs::path& f) { return step_text(recorded_step(f)); }, "try-it", {"onboarding-step"}},
      {"welcome is no recorded step", {{"onboarding-step", "welcome"}},
       [](const fs::path& f) { return step_text(recorded_step(f)); }, "none", {"onboarding-step"}},
      {"a stamp 1 ms short of the window resumes once", {{"onboarding-relaunch", "1000"}}, resume_twice(120'999),
       "try-it,none", {"onboarding-relaunch", "onboarding-resume-consumed"}},
      {"a stamp at the window's end is consumed without a resume", {{"onboarding-relaunch", "1000"}},
       resume_twice(121'000), "none,none", {"onboarding-relaunch", "onboarding-resume-consumed"}},
      {"recording a step and a relaunch",
       {},
       [](const fs::path& f) {
         record_step(OnboardingStep::Setup, f);
         (void)record_relaunch(42, f);
         return step_text(recorded_step(f)) + "," + std::to_string(relaunch_time(f).value_or(0));
       },
       "setup,42", {"onboarding-step", "onboarding-relaunch"}},
      {"reopen shows onboarding again from its start",
       {{"onboarding-complete", ""}, {"onboarding-step", "done"}, {"onboarding-relaunch", "5"}, {"settings.json", "{}"}},
       [&](const fs::path& f) {
         const std::string reopened = reopen(f) ? "ok" : "failed";
         return reopened + "," + complete(f);
       },
       "ok,false",
       {"onboarding-pending", "settings.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    for (const auto& [name, content] : c.files) support::write_file(dir / name, content);
    EXPECT_EQ(c.act(dir.path()), c.answer);
    EXPECT_EQ(names_in(dir.path()), c.after);
  }
}

TEST(OnboardingFiles, StampsAreWholeUnsignedNumbers) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"+5", 5}, {" 12\n", 12}, {"-5", std::nullopt}, {"", std::nullopt}, {"12ab", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_time(text), expected) << '"' << text << '"';
}

TEST(OnboardingFiles, TheCompletionMarkerIsPrivate) {
  support::TempDir dir;
  ASSERT_TRUE(mark_complete(dir.path()));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "onboarding-complete").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
}

TEST(OnboardingFiles, TheIdentityRecheckRunsOnce) {
  support::TempDir dir;
  support::write_file(dir / "onboarding-complete", "");
  support::write_file(dir / "onboarding-step", "done");
  app_settings::AppSettings settings;
  settings.migrations.clear();
  recheck_identity(settings, /*setup_ready=*/false, dir.path());
  EXPECT_EQ(std::ranges::count(settings.migrations, "tavrin-identity"), 1);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"onboarding-pending", "settings.json"}));
  const auto written = inode_of(dir / "settings.json");
  ASSERT_NE(written, 0u);

  recheck_identity(settings, /*setup_ready=*/false, dir.path());
  EXPECT_EQ(std::ranges::count(settings.migrations, "tavrin-identity"), 1);
  EXPECT_EQ(inode_of(dir / "settings.json"), written);  // not saved again
  const auto saved = support::read_file(dir / "settings.json");
  const auto first = saved.find("\"tavrin-identity\"");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(saved.find("\"tavrin-identity\"", first + 1), std::string::npos);
}

TEST(OnboardingRelaunch, OutsideAnInstallFolderNothingStarts) {
  auto relaunch = schedule_relaunch(std::nullopt);
  ASSERT_TRUE(relaunch);
  EXPECT_EQ(relaunch->outcome, RelaunchOutcome::NotInstalled);
  EXPECT_EQ(relaunch->shell, -1);
}

TEST(OnboardingRelaunch, TheAppStartsAfterTheProcessEndedWithItsEnvironmentInherited) {
  support::TempDir dir;
  const auto record = dir / "started";
  fs::create_directories(dir / "Tavrin" / "bin");
  support::write_file(dir / "Tavrin" / "tavrin.install", "");
  support::write_file(dir / "Tavrin" / "bin" / "tavrin",
                      "#!/bin/sh\n{ echo \"args:$*\"; echo \"url:$TAVRIN_URL\"; } > " + record.string() + ".part\n" +
                          "mv " + record.string() + ".part " + record.string() + "\n");
  fs::permissions(dir / "Tavrin" / "bin" / "tavrin", fs::perms::owner_all);
  support::ScopedEnv url("TAVRIN_URL", "http://user:secret@127.0.0.1:9/");

  support::Launch launch;
  launch.program = "/bin/sleep";
  launch.args = {"30"};
  support::Child parent(launch);
  auto relaunch = schedule_relaunch(dir / "Tavrin", parent.pid());
  ASSERT_TRUE(relaunch) << relaunch.error().alternate();
  ASSERT_EQ(relaunch->outcome, RelaunchOutcome::Started);

  // Read once the shell has replaced the spawned copy of this process.
  std::string cmdline;
  ASSERT_TRUE(support::eventually([&] {
    cmdline = base::file::read_file("/proc/" + std::to_string(relaunch->shell) + "/cmdline").value_or("");
    return cmdline.starts_with("/bin/sh");
  }));
  EXPECT_NE(cmdline.find("tavrin-relaunch"), std::string::npos);
  EXPECT_EQ(cmdline.find("TAVRIN_"), std::string::npos);
  EXPECT_EQ(cmdline.find("secret"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(record));  // the parent still runs

  parent.signal(SIGKILL);
  parent.wait();
  ASSERT_TRUE(support::eventually([&] { return fs::exists(record); }));
  EXPECT_EQ(support::read_file(record), "args:app\nurl:http://user:secret@127.0.0.1:9/\n");
}

}  // namespace
}  // namespace tavrin::desktop::onboarding
