#include "base/process.hpp"

#include <gtest/gtest.h>

#include "base/file.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A shell line's exit status, run with the options' environment.
int status_of(const std::string& line, const base::process::StartOptions& options) {
  const auto status = base::process::run({"/bin/sh", "-c", line}, options);
  EXPECT_TRUE(status.has_value());
  return status.value_or(-2);
}

TEST(ProcessRun, TheChildSeesTheEnvironmentItIsHanded) {
  ::setenv("PROCESS_TEST_INHERITED", "kept", 1);
  ::setenv("PROCESS_TEST_REPLACED", "old", 1);
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> environment;
    const char* check;
  };
  const Case cases[] = {
      {"none given: this process's own", std::nullopt,
       R"(test "$PROCESS_TEST_INHERITED" = kept && test "$PROCESS_TEST_REPLACED" = old)"},
      {"given: that one alone", std::vector<std::string>{"ONLY=this"},
       R"(test "$ONLY" = this && test -z "${PROCESS_TEST_INHERITED+set}")"},
      {"this one with overrides", base::process::environment_with({"PROCESS_TEST_REPLACED=new", "ADDED=1"}),
       R"(test "$PROCESS_TEST_INHERITED" = kept && test "$PROCESS_TEST_REPLACED" = new && test "$ADDED" = 1)"},
  };
  for (const auto& c : cases) {
    base::process::StartOptions options;
    options.environment = c.environment;
    EXPECT_EQ(status_of(c.check, options), 0) << c.name;
  }
  const auto merged = base::process::environment_with({"PROCESS_TEST_REPLACED=new"});
  EXPECT_EQ(std::count_if(merged.begin(), merged.end(),
                          [](const std::string& e) { return e.starts_with("PROCESS_TEST_REPLACED="); }),
            1)
      << "an override replaces the entry, never adds a second";
  ::unsetenv("PROCESS_TEST_INHERITED");
  ::unsetenv("PROCESS_TEST_REPLACED");
}

// The tests' programs keep their files (a sound client's cookie and runtime folder, a
// synthesiser's settings) in the test's own folders, never in the user's home or /tmp.
TEST(ProcessRun, ATestsChildrenRunInTheTestsOwnHome) {
  const char* home = std::getenv("HOME");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* root = std::getenv("TAVRIN_TEST_PRIVATE_HOME");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(home, nullptr);
  ASSERT_NE(runtime, nullptr);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_TRUE(std::string(value).starts_with(root)) << name << "=" << value;
  }
  EXPECT_EQ(std::filesystem::status(runtime).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(status_of(std::string("test \"$HOME\" = '") + home + "' && test -w \"$XDG_RUNTIME_DIR\"", {}), 0);
}

TEST(ProcessPiped, OutputAndErrorComeBackAndInputIsEmpty) {
  // `cat` ends at once on the null input; a pipe would keep it waiting.
  auto started = base::process::start_piped({"/bin/sh", "-c", "printf out; printf err >&2; cat; exit 3"});
  ASSERT_TRUE(started) << started.error().alternate();
  const auto out = base::file::read_all(started->out.get());
  const auto err = base::file::read_all(started->err.get());
  EXPECT_EQ(out.value_or("?"), "out");
  EXPECT_EQ(err.value_or("?"), "err");
  EXPECT_EQ(started->child.wait(), 3);
  EXPECT_FALSE(base::process::start_piped({"/nonexistent/program"}));
}

TEST(ProcessPiped, AFedStandardInputAndAnInheritedStandardError) {
  auto input = base::file::pipe();
  ASSERT_TRUE(input);
  auto output = base::file::pipe();
  ASSERT_TRUE(output);
  base::process::StartOptions options;
  options.input_from = input->read.get();
  options.inherit_error = true;
  options.error_to = output->write.get();  // the inherited error wins
  ::testing::internal::CaptureStderr();
  auto child = base::process::start({"/bin/sh", "-c", "read line; printf '%s!' \"$line\" >&2"}, options);
  ASSERT_TRUE(child) << child.error().alternate();
  input->read = base::Fd();
  output->write = base::Fd();
  ASSERT_TRUE(base::file::write_all(input->write.get(), std::string_view("fed\n")));
  input->write = base::Fd();
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fed!");
  EXPECT_EQ(base::file::read_all(output->read.get()).value_or("?"), "") << "nothing went to error_to";
}

}  // namespace
