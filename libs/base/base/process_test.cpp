#include "base/process.hpp"

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "base/loopback.hpp"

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

TEST(ProcessConnected, ThreeStreamsAFolderAGroupOfItsOwnAndAProgramApartFromItsName) {
  namespace process = base::process;
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  process::ConnectOptions options;
  options.input = process::Stream::socket;
  options.folder = folder;
  options.own_group = true;
  options.program = "/bin/sh";
  options.environment = process::environment_with({"CONNECTED_TEST=seen"});
  // Field 5 of /proc/<pid>/stat is the process group.
  auto started = process::start_connected(
      {"renamed-shell", "-c",
       R"sh(read line; printf '%s %s %s %s|' "$line" "$0" "$CONNECTED_TEST" "$(pwd)"; )sh"
       R"sh(test "$(cut -d' ' -f5 /proc/$$/stat)" = "$$" && printf grouped; printf err >&2)sh"},
      options);
  ASSERT_TRUE(started) << started.error().alternate();
  ASSERT_TRUE(started->input && started->output && started->error);
  ASSERT_TRUE(base::loopback::write_all(started->input.get(), "fed\n", base::loopback::NEVER));
  EXPECT_EQ(base::file::read_all(started->output.get()).value_or("?"),
            "fed renamed-shell seen " + std::filesystem::canonical(folder).string() + "|grouped");
  EXPECT_EQ(base::file::read_all(started->error.get()).value_or("?"), "err");
  EXPECT_EQ(started->child.wait(), 0);
  // Once the child has gone, a write to its socket is an error, never a signal to this process.
  const auto late = base::loopback::write_all(started->input.get(), "late\n", base::loopback::NEVER);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code(), std::errc::broken_pipe);
}

TEST(ProcessConnected, StreamsLeftOutGetNoEndAndAMissingProgramFailsToStart) {
  namespace process = base::process;
  struct Case {
    const char* name;
    process::Stream input, output, error;
  };
  const Case cases[] = {
      {"only output", process::Stream::null, process::Stream::pipe, process::Stream::null},
      {"only input", process::Stream::pipe, process::Stream::null, process::Stream::inherit},
  };
  for (const auto& c : cases) {
    process::ConnectOptions options;
    options.input = c.input;
    options.output = c.output;
    options.error = c.error;
    auto started = process::start_connected({"/bin/sh", "-c", "cat >/dev/null; printf done"}, options);
    ASSERT_TRUE(started) << c.name << ": " << started.error().alternate();
    EXPECT_EQ(started->input.valid(), c.input == process::Stream::pipe) << c.name;
    EXPECT_EQ(started->output.valid(), c.output == process::Stream::pipe) << c.name;
    EXPECT_FALSE(started->error.valid()) << c.name;
    started->input = base::Fd();
    if (started->output) {
      EXPECT_EQ(base::file::read_all(started->output.get()).value_or("?"), "done") << c.name;
    }
    EXPECT_EQ(started->child.wait(), 0) << c.name;
  }
  process::ConnectOptions missing;
  missing.program = "/nonexistent/program";
  const auto failed = process::start_connected({"sh"}, missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().alternate(), "could not start /nonexistent/program: No such file or directory");
}

}  // namespace
