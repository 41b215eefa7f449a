#include "kivra/el/file_dialog.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kivra::file_dialog {
namespace {

namespace fs = std::filesystem;

// A dialog that records what it was told, in order, and answers as scripted.
struct Script {
  std::vector<std::string> calls;
  std::expected<std::vector<fs::path>, FileDialogError> answer;
};
class ScriptedDialog final : public NativeDialog {
 public:
  explicit ScriptedDialog(Script& script) : script_(script) {}
  void set_start_folder(const std::optional<fs::path>& folder) override {
    script_.calls.push_back("start " + (folder ? folder->string() : std::string("default")));
  }
  void add_filter(const FileFilter& filter) override {
    std::string call = "filter " + filter.name;
    for (const auto& e : filter.extensions) call += " " + e;
    script_.calls.push_back(call);
  }
  std::expected<std::vector<fs::path>, FileDialogError> run(const DialogRequest& request) override {
    script_.calls.push_back("run " + request.title);
    return script_.answer;
  }

 private:
  Script& script_;
};

DialogOutcome run_once(Script& script, DialogRequest request) {
  auto [sender, receiver] = base::channel<DialogOutcome>(1);
  run_dialog_thread(std::move(request), std::move(sender),
                    [&] { return std::make_unique<ScriptedDialog>(script); });
  return *receiver.recv();
}

TEST(FileDialog, StartFolderFiltersAndOutcomes) {
  support::TempDir dir;
  std::filesystem::create_directories(dir / "music");
  const std::vector<FileFilter> filters{{"Audio", {"wav", "m4a"}}, {"Text", {"txt"}}};
  struct Row {
    const char* name;
    std::optional<fs::path> start;
    std::optional<std::vector<FileFilter>> filters;
    std::expected<std::vector<fs::path>, FileDialogError> answer;
    std::vector<std::string> calls;
    DialogOutcome outcome;
  };
  const Row rows[] = {
      {"existing folder, no filters", dir / "music", std::nullopt, std::vector<fs::path>{dir / "music/a.wav"},
       {"start " + (dir / "music").string(), "run Import"}, std::vector<fs::path>{dir / "music/a.wav"}},
      {"missing folder starts at the default place", dir / "gone", filters, std::vector<fs::path>{},
       {"start default", "filter Audio wav m4a", "filter Text txt", "run Import"}, std::vector<fs::path>{}},
      {"a file is no folder", dir / "music/a.wav", std::vector<FileFilter>{}, std::vector<fs::path>{},
       {"start default", "run Import"}, std::vector<fs::path>{}},
      {"error becomes its display text", std::nullopt, std::nullopt,
       std::unexpected(FileDialogError{FileDialogError::Kind::failed, "portal gone"}),
       {"start default", "run Import"}, std::unexpected(std::string("The file dialog failed: portal gone"))},
  };
  for (const Row& row : rows) {
    Script script{{}, row.answer};
    DialogRequest request;
    request.start_folder = row.start;
    request.title = "Import";
    request.filters = row.filters;
    EXPECT_EQ(run_once(script, request), row.outcome) << row.name;
    EXPECT_EQ(script.calls, row.calls) << row.name;
  }
}

TEST(FileDialog, ClosedAnswerChannelAndThePlatformDialog) {
  auto [sender, receiver] = base::channel<DialogOutcome>(1);
  { auto gone = std::move(receiver); }
  // The window went away: the outcome is dropped.
  run_dialog_thread(DialogRequest{}, std::move(sender));

  auto [answer, outcome] = base::channel<DialogOutcome>(1);
  run_dialog_thread(DialogRequest{}, std::move(answer));
  const auto got = outcome.recv();
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), "File dialogs are not available: this build of Tavrin has no file dialog");
}

}  // namespace
}  // namespace kivra::file_dialog
