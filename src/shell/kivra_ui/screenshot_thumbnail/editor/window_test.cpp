#include "kivra_ui/screenshot_thumbnail/editor/window.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/log.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/view.hpp"
#include "paste/fake_pasteboard.hpp"
#include "screenshots/screenshots.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace ::tavrin::kivra_ui::screenshot_thumbnail::editor;
using kivra::el::tx::Tx;
namespace fs = std::filesystem;

DecodedShot window_shot(std::uint32_t w, std::uint32_t h, float scale) {
  auto image = kivra::pixels::Pixels::new_();
  image->set(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 90));
  return DecodedShot{image->frame().rgba, w, h, scale, image};
}

struct WindowEditor {
  kivra::testing::Harness<EditorState> harness{EditorState{}, [](EditorState& s) { return view(s); }, 1440, 900};
  EditorState& state() { return harness.state(); }
  template <class F>
  void with_tx(F f) {
    harness.with_tx(f);
  }
  bool frame_at(double t) {
    bool changed = false;
    with_tx([&](EditorState& s, Tx& tx) { changed = frame(s, tx, t); });
    return changed;
  }
};

kivra::edit::keys::KeyEvent chord(char32_t c) {
  kivra::edit::keys::KeyEvent e;
  e.value.kind = kivra::edit::keys::Key::Kind::command;
  e.value.character = c;
  e.command = e.primary = true;
  return e;
}

TEST(ScreenshotEditorWindow, LoadingAShotKeepsOnlyTheTimeTheHandleAndTheTool) {
  WindowEditor editor;
  auto& s = editor.state();
  s.now = 12.5;
  s.tool = Tool::Box;
  s.own_handle = EditorHandle{};
  s.marks.push_back(marks::Box{{1, 1}, {30, 30}});
  s.draft_text = EditorState::DraftText{{4, 4}, "hi"};
  s.crop = Rect{0, 0, 10, 10};
  s.status_text = "Saved";
  s.close_requested_at = 12.0;
  s.panel_moved = true;
  load_shot(s, window_shot(400, 300, 2), {1440, 900});
  EXPECT_TRUE(s.open);
  EXPECT_EQ(s.now, 12.5);
  EXPECT_EQ(s.tool, Tool::Box);
  EXPECT_TRUE(s.own_handle);
  EXPECT_TRUE(s.marks.empty());
  EXPECT_FALSE(s.draft_text || s.crop || s.status_text || s.close_requested_at);
  EXPECT_FALSE(s.panel_moved);
  ASSERT_TRUE(s.shot);
  EXPECT_EQ(s.shot->width, 400U);
  EXPECT_EQ(s.area, (Point{1440, 900}));
}

TEST(ScreenshotEditorWindow, AClosingHidesAfterThreeTenthsAndTheStatusGoesAfterTwoSeconds) {
  WindowEditor editor;
  auto& s = editor.state();
  load_shot(s, window_shot(40, 30, 1), {1440, 900});
  editor.frame_at(1.0);
  editor.with_tx([](EditorState& st, Tx& tx) {
    st.status_text = "Saved";
    st.status_since = st.now;
    static_cast<void>(tx);
  });
  EXPECT_FALSE(editor.frame_at(2.9));
  EXPECT_TRUE(s.status_text);
  EXPECT_TRUE(editor.frame_at(3.0));
  EXPECT_FALSE(s.status_text);

  // Escape closes: the view is empty at once, the shot is dropped 0.3 s later.
  kivra::edit::keys::KeyEvent escape;
  escape.value.kind = kivra::edit::keys::Key::Kind::escape;
  escape.named = true;
  bool used = false;
  editor.with_tx([&](EditorState& st, Tx& tx) { used = key_hook(st, escape, tx); });
  EXPECT_TRUE(used);
  EXPECT_FALSE(s.open);
  EXPECT_FALSE(editor.frame_at(3.29));
  EXPECT_TRUE(s.shot);
  EXPECT_TRUE(editor.frame_at(3.3));
  EXPECT_FALSE(s.shot);
  EXPECT_FALSE(s.close_requested_at);
  // A second Escape on a closed editor is not the editor's.
  editor.with_tx([&](EditorState& st, Tx& tx) { used = key_hook(st, escape, tx); });
  EXPECT_FALSE(used);
}

TEST(ScreenshotEditorWindow, ControlKeysReachTheKeyTableAsCommandChords) {
  EXPECT_EQ(editor_key(chord(U'Z')).text, "z");
  EXPECT_EQ(editor_key(chord(U's')).kind, EditorKey::Kind::Command);
  WindowEditor editor;
  auto& s = editor.state();
  load_shot(s, window_shot(40, 30, 1), {1440, 900});
  s.marks.push_back(marks::Box{{1, 1}, {30, 30}});
  bool used = false;
  editor.with_tx([&](EditorState& st, Tx& tx) { used = key_hook(st, chord(U'z'), tx); });
  EXPECT_TRUE(used);
  EXPECT_TRUE(s.marks.empty());
  // Typed text goes into the draft; a release is nobody's.
  s.draft_text = EditorState::DraftText{{4, 4}, ""};
  kivra::edit::keys::KeyEvent typed;
  typed.value.kind = kivra::edit::keys::Key::Kind::text;
  typed.value.text = "é";
  editor.with_tx([&](EditorState& st, Tx& tx) { used = key_hook(st, typed, tx); });
  EXPECT_TRUE(used);
  typed.pressed = false;
  editor.with_tx([&](EditorState& st, Tx& tx) { used = key_hook(st, typed, tx); });
  EXPECT_FALSE(used);
  EXPECT_EQ(s.draft_text->text, "é");
}

TEST(ScreenshotEditorWindow, AnExportWithoutAShotOnlyCommitsTheDraftText) {
  EditorState s;
  s.draft_text = EditorState::DraftText{{4, 4}, "note"};
  start_export(s, ExportTarget::File);
  EXPECT_FALSE(s.draft_text);
  ASSERT_EQ(s.marks.size(), 1U);
  EXPECT_EQ(std::get<marks::Text>(s.marks[0]).text, "note");
}

TEST(ScreenshotEditorWindow, TheOutcomeTextsSayWhatHappenedToTheMarks) {
  struct Case {
    ExportTarget target;
    bool delivered, dropped;
    const char* text;
  };
  for (const Case c : {Case{ExportTarget::Clipboard, true, false, "Copied"}, Case{ExportTarget::File, true, false, "Saved"},
                       Case{ExportTarget::Clipboard, true, true, "Copied without marks"},
                       Case{ExportTarget::File, true, true, "Saved without marks"},
                       Case{ExportTarget::Clipboard, false, false, "Couldn't copy"},
                       Case{ExportTarget::File, false, true, "Couldn't save"}}) {
    EXPECT_EQ(outcome_text(c.target, c.delivered, c.dropped), c.text);
  }
}

// An export's desk: a scratch folder, one fixed second and a fake clipboard.
struct ExportDesk {
  support::TempDir dir;
  std::optional<std::string> folder;
  std::shared_ptr<tavrin::paste::FakePasteboard> clipboard = std::make_shared<tavrin::paste::FakePasteboard>();
  tavrin::screenshots::Desk desk() {
    tavrin::screenshots::Desk d;
    d.folder = [this] { return folder; };
    d.pasteboard = [this] { return clipboard; };
    d.local_now = [] {
      std::tm t{};
      t.tm_year = 126;
      t.tm_mon = 11;
      t.tm_mday = 21;
      t.tm_hour = 17;
      t.tm_min = 5;
      t.tm_sec = 9;
      return t;
    };
    return d;
  }
};

ExportJob job_of(std::uint32_t w, std::uint32_t h, ExportTarget target) {
  const DecodedShot shot = window_shot(w, h, 2);
  ExportJob job;
  job.pixels = shot.pixels;
  job.image = shot.image;
  job.width = w;
  job.height = h;
  job.scale = 2;
  job.target = target;
  return job;
}

TEST(ScreenshotEditorWindow, SavesInOneSecondMakeTheFolderAndNeverReplaceAnotherFile) {
  ExportDesk desk;
  desk.folder = (desk.dir.path() / "a" / "b").string();
  const ExportJob job = job_of(8, 6, ExportTarget::File);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run_export(job, desk.desk()), "Saved");
  const fs::path folder = *desk.folder;
  for (const char* name : {"Tavrin Screenshot 2026-12-21 at 17.05.09.png", "Tavrin Screenshot 2026-12-21 at 17.05.09 (2).png",
                           "Tavrin Screenshot 2026-12-21 at 17.05.09 (3).png"}) {
    EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_GT(fs::file_size(folder / name), 8U) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

TEST(ScreenshotEditorWindow, AFolderThatCannotBeMadeOrAShortBufferCannotBeSaved) {
  ExportDesk desk;
  std::ofstream(desk.dir.path() / "plain") << "x";
  desk.folder = (desk.dir.path() / "plain" / "shots").string();
  base::log::Capture log;
  EXPECT_EQ(run_export(job_of(8, 6, ExportTarget::File), desk.desk()), "Couldn't save");
  const auto warned = log.find("could not export the edited screenshot");
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0].target, "tavrin::kivra_ui::screenshot_thumbnail::editor");
  EXPECT_NE(warned[0].field("error").value_or("").find("could not create"), std::string::npos);

  desk.folder = desk.dir.path().string();
  ExportJob short_job = job_of(8, 6, ExportTarget::File);
  short_job.height = 7;
  EXPECT_EQ(run_export(short_job, desk.desk()), "Couldn't save");
  EXPECT_EQ(std::distance(fs::directory_iterator(desk.dir.path()), fs::directory_iterator()), 1) << "only the plain file";
}

TEST(ScreenshotEditorWindow, ACopyPutsThePictureAloneOnTheClipboard) {
  ExportDesk desk;
  EXPECT_EQ(run_export(job_of(8, 6, ExportTarget::Clipboard), desk.desk()), "Copied");
  const auto content = desk.clipboard->content();
  ASSERT_EQ(content.items.size(), 1U);
  ASSERT_EQ(content.items[0].formats.size(), 1U);
  EXPECT_EQ(content.items[0].formats[0].data_type, "image/png");
}

TEST(ScreenshotEditorWindow, AFileThatCannotBeReadIsLoggedAndAShotIsLoadedWithItsScale) {
  support::TempDir dir;
  std::ofstream(dir.path() / "empty.png");
  auto png = tavrin::screenshots::encode_png(tavrin::screenshots::Image{400, 300, std::vector<std::uint8_t>(480000, 200)}, 2);
  ASSERT_TRUE(png);
  std::ofstream(dir.path() / "cut.png", std::ios::binary) << png->substr(0, png->size() / 2);
  std::ofstream(dir.path() / "shot.png", std::ios::binary) << *png;
  for (const char* name : {"empty.png", "cut.png", "missing.png"}) {
    EditorHandle handle;
    base::log::Capture log;
    load_and_show(dir.path() / name, handle);
    const auto warned = log.find("could not open the screenshot");
    ASSERT_EQ(warned.size(), 1U) << name;
    EXPECT_EQ(warned[0].target, "tavrin::kivra_ui::screenshot_thumbnail::editor");
    EXPECT_TRUE(warned[0].field("error")) << name;
    EXPECT_EQ(warned[0].field("path"), (dir.path() / name).string());
    EXPECT_TRUE(handle.shared()->take().queue.empty()) << name << ": the editor is left as it was";
  }
  EditorHandle handle;
  load_and_show(dir.path() / "shot.png", handle);
  auto queued = handle.shared()->take().queue;
  ASSERT_EQ(queued.size(), 1U);
  WindowEditor editor;
  editor.with_tx([&](EditorState& s, Tx& tx) { EXPECT_TRUE(queued[0](&s, tx)); });
  EXPECT_TRUE(editor.state().open);
  ASSERT_TRUE(editor.state().shot);
  EXPECT_EQ(editor.state().shot->scale, 2);
  editor.harness.advance(1.0);
  auto& r = editor.harness.runtime();
  const auto shot = r.find_keyed("panel/shot");
  ASSERT_TRUE(shot) << "the shot is shown";
  EXPECT_FLOAT_EQ(r.layout().layouts[*shot].absolute.x1 - r.layout().layouts[*shot].absolute.x0, 200);
}

}  // namespace
