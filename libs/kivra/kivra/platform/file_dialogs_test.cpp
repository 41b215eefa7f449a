// The file dialogs of Kivra windows: the fixture's scripted answers of the blocking form, the
// pending dialog's JSON, the one-message error, and the window presenter handing a desktop
// answer to the runtime (zenity on a test PATH stands in for the desktop).

#include "kivra/platform/file_dialogs.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/runtime_access.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivra::file_dialog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DialogRequest of(DialogKind kind) {
  DialogRequest request;
  request.kind = kind;
  return request;
}
Answer chosen(const char* path) { return std::optional<fs::path>(path); }
const Answer cancelled = std::optional<fs::path>{};

TEST(FileDialogFixture, AnswersInOrderAndKeepsAnEntryOfAnotherKind) {
  Fixture fixture;
  fixture.entries = {{DialogKind::Folder, "/d"}, {DialogKind::Open, "/d/a.txt"}, {DialogKind::Save, std::nullopt}};
  EXPECT_EQ(pick_blocking(of(DialogKind::Folder), &fixture), chosen("/d"));
  EXPECT_EQ(pick_blocking(of(DialogKind::Open), &fixture), chosen("/d/a.txt"));
  EXPECT_EQ(pick_blocking(of(DialogKind::Open), &fixture).error().display_text(), "expected Save dialog, received Open");
  ASSERT_EQ(fixture.entries.size(), 1U) << "the entry stays";
  EXPECT_EQ(pick_blocking(of(DialogKind::Save), &fixture), cancelled) << "no path: cancelled";
  EXPECT_EQ(pick_blocking(of(DialogKind::Open), &fixture).error().display_text(), "file dialog fixture exhausted");
}

TEST(FileDialogPending, JsonMembersAndTheirSortedOrder) {
  Pending save{DialogRequest{DialogKind::Save, "Export", {}, std::nullopt, "notes.md"}, 3, false};
  EXPECT_EQ(base::json::to_text(to_json(save), base::json::Style::compact, base::json::KeyOrder::sorted),
            R"({"fileName":"notes.md","filters":[],"kind":"save","title":"Export"})");
  Pending open{DialogRequest{DialogKind::Open, "Import", {{"Audio", {"wav", "m4a"}}}, "/music", std::nullopt}, 4, true};
  EXPECT_EQ(base::json::to_text(to_json(open), base::json::Style::compact, base::json::KeyOrder::sorted),
            R"({"directory":"/music","filters":[{"extensions":["wav","m4a"],"name":"Audio"}],"kind":"open","title":"Import"})");
}

struct Empty {};
el::El plain(Empty&) { return el::group(); }

TEST(FileDialogPresenter, AnAnswerForAReplacedDialogIsQueuedAndLeavesTheNewerOne) {
  support::TempDir bin;
  support::write_file(bin / "zenity", "#!/bin/sh\necho /d/a.txt\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  support::ScopedEnv path("PATH", bin.path().string());
  support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bin / "no-bus").string());

  runtime::Config config;
  config.width = 100;
  config.height = 100;
  runtime::Runtime<Empty> r(Empty{}, std::move(config), plain);
  EXPECT_EQ(r.answer_file_dialog(std::nullopt).error().display_text(), "no file dialog is open");

  std::atomic<int> wakes{0};
  Presenter presenter([&] { ++wakes; });
  EXPECT_FALSE(presenter.poll(r)) << "nothing shown";
  test_access(r).requests().file_dialog = runtime::FileDialogRequest{7, of(DialogKind::Open), false};
  presenter.present(r, 0x1e00003);
  ASSERT_TRUE(presenter.showing());
  test_access(r).requests().file_dialog = runtime::FileDialogRequest{8, of(DialogKind::Open), false};
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (wakes.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(presenter.poll(r));
  ASSERT_EQ(r.frame().actions.size(), 1U);
  const auto& answer = test_access(r).frame().actions.items()[0].action.get<runtime::action::Kind::file_dialog_answer>();
  EXPECT_EQ(answer.request, 7U);
  EXPECT_EQ(answer.answer, "/d/a.txt");
  ASSERT_TRUE(r.requests().file_dialog);
  EXPECT_EQ(r.requests().file_dialog->id, 8U) << "the newer dialog stays pending";

  // Stopped while it shows: no answer comes.
  support::write_file(bin / "zenity", "#!/bin/sh\nexec sleep 600\n");
  path.set(bin.path().string() + ":/usr/bin:/bin");
  presenter.present(r, 0x1e00003);
  ASSERT_TRUE(presenter.showing());
  presenter.stop();
  EXPECT_FALSE(presenter.poll(r));
  EXPECT_EQ(r.frame().actions.size(), 1U);
}

// Without a fixture the blocking form asks the desktop on the calling thread: zenity here, and
// with neither a portal nor zenity the answer is an error that says what to install.
TEST(FileDialogBlocking, TheDesktopAnswersOrTheErrorSaysWhatToInstall) {
  support::TempDir bin;
  support::write_file(bin / "zenity", "#!/bin/sh\necho /d/folder\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  support::ScopedEnv path("PATH", bin.path().string());
  support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bin / "no-bus").string());
  EXPECT_EQ(pick_blocking(of(DialogKind::Folder)), chosen("/d/folder"));
  fs::remove(bin / "zenity");
  const Answer none = pick_blocking(of(DialogKind::Folder));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display_text(), "no file dialog is available: install xdg-desktop-portal or zenity");
}

}  // namespace
}  // namespace kivra::file_dialog
