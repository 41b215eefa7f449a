#include "paste/paste.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "paste/caret.hpp"
#include "paste/fake_pasteboard.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::paste {
namespace {

using namespace std::chrono_literals;

ClipboardSnapshot users_clipboard() {
  ClipboardSnapshot s;
  s.items.push_back({{{"UTF8_STRING", {'m', 'i', 'n', 'e'}, 0}, {"text/html", {'<', 'b', '>'}, 0}}});
  s.items.push_back({{{"image/png", {}, 0}}});
  return s;
}

bool has_type(const ClipboardSnapshot& s, std::string_view type) {
  for (const auto& item : s.items) {
    for (const auto& f : item.formats) {
      if (f.data_type == type) return true;
    }
  }
  return false;
}

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

const auto kAllow = [] { return true; };

struct Harness {
  std::shared_ptr<FakePasteboard> board = std::make_shared<FakePasteboard>();
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<std::string> chords;  // the clipboard text at each paste chord
  std::vector<std::string> typed;
  bool keep = false;
  bool chord_fails = false;
  std::optional<FrontmostApp> front;
  bool outside_x = false;            // the focus is a native Wayland window
  std::vector<std::string> offered;  // texts offered on the Wayland clipboard
  bool offer_fails = false;
  // The road of keys outside X (none: there is none), and the chords that went by it, each as
  // the clipboard text at the chord.
  std::optional<OutsideXRoad> road;
  std::vector<std::string> portal_chords;
  std::vector<std::string> portal_typed;
  bool portal_refuses = false;
  // The restore delay runs on this clock: the tests move it past the delay instead of waiting.
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();

  Harness() { board->put(users_clipboard()); }

  Paster make() {
    return make_with([](PasteSystem&) {});
  }
  // The system of `make`, changed by `change` before the paster takes it.
  Paster make_with(const std::function<void(PasteSystem&)>& change) {
    PasteSystem s;
    s.pasteboard = board;
    s.frontmost = [this] { return front; };
    s.post_paste_chord = [this]() -> base::Result<void> {
      if (chord_fails) return std::unexpected(base::Report("could not create keyboard event"));
      chords.push_back(board->text().value_or("<none>"));
      return {};
    };
    s.type_text = [this](std::string_view t) -> base::Result<void> {
      typed.emplace_back(t);
      return {};
    };
    s.smart_spacing = [] { return false; };
    s.keep_on_clipboard = [this] { return keep; };
    s.focus_outside_x = [this] { return outside_x; };
    s.offer_outside_x = [this](std::string_view t) -> base::Result<void> {
      if (offer_fails) return std::unexpected(base::Report("could not offer the text on the Wayland clipboard"));
      offered.emplace_back(t);
      return {};
    };
    if (road) {
      s.road_outside_x = [this] { return *road; };
      s.post_chord_outside_x = [this]() -> base::Result<void> {
        if (portal_refuses) {
          return std::unexpected(base::Report("the user refused remote control of the keyboard").context("could not create keyboard event"));
        }
        portal_chords.push_back(board->text().value_or("<none>"));
        return {};
      };
      s.type_outside_x = [this](std::string_view t) -> base::Result<void> {
        portal_typed.emplace_back(t);
        return {};
      };
    }
    s.restore_delay = 500ms;
    s.fetch_settle = 200ms;
    s.fetch_limit = 5000ms;
    s.settle_delay = 0ms;  // on a clock that stands still, a settle wait would hold the test
    s.clock = clock;
    change(s);
    return Paster(generation, std::move(s));
  }

  // Moves the clock on by `by` once every restore task scheduled has taken its deadline from it.
  void pass(const Paster& paster, std::chrono::milliseconds by) {
    ASSERT_TRUE(clock->wait_for_waiters(paster.restore_state().tasks));
    clock->advance(by);
  }

  // Moves the clock past the restore delay and waits until every restore task has ended. Pasters
  // of one harness share its clock: it moves once every one of their restore tasks has taken its
  // deadline from it, since one paster's task waiting is no sign that another's took its own.
  template <typename... More>
  void restores_ended(const Paster& paster, const More&... more) {
    ASSERT_TRUE(clock->wait_for_waiters((paster.restore_state().tasks + ... + more.restore_state().tasks)));
    clock->advance(700ms);
    ASSERT_TRUE(eventually([&] { return paster.restore_state().tasks == 0 && ((more.restore_state().tasks == 0) && ...); }));
  }
};

TEST(Paste, WritesMarkedTextPastesAndPutsTheUsersClipboardBack) {
  Harness h;
  Paster paster = h.make();
  ASSERT_TRUE(paste_text(paster, "hello", PasteMode::Continue, kAllow).has_value());
  EXPECT_EQ(h.chords, std::vector<std::string>{"hello"});
  EXPECT_TRUE(has_type(h.board->content(), TRANSIENT_TYPE));
  EXPECT_TRUE(has_type(h.board->content(), AUTO_GENERATED_TYPE));
  EXPECT_TRUE(paster.restore_state().pending);
  h.pass(paster, 500ms);
  ASSERT_TRUE(eventually([&] { return !paster.restore_state().pending; }));
  EXPECT_EQ(h.board->content(), users_clipboard());
  EXPECT_EQ(h.board->puts(), 3);  // the user's copy, the text, the restore
}

// A dictation's start makes the chord's road ready, before its paste sends the chord; a road that
// needs nothing made has no hook, and the start is the same.
TEST(Paste, ADictationsStartReadiesTheChordsRoadBeforeThePaste) {
  Harness h;
  std::vector<std::string> steps;
  Paster paster = h.make_with([&](PasteSystem& s) {
    s.ready_chord = [&] { steps.push_back("ready"); };
    s.post_paste_chord = [&]() -> base::Result<void> {
      steps.push_back("chord");
      return {};
    };
  });
  capture_clipboard_early(paster);
  ASSERT_TRUE(paste_text(paster, "hello", PasteMode::Continue, kAllow).has_value());
  EXPECT_EQ(steps, (std::vector<std::string>{"ready", "chord"}));
  Paster plain = h.make();
  capture_clipboard_early(plain);
  ASSERT_TRUE(paste_text(plain, "again", PasteMode::Continue, kAllow).has_value());
  h.restores_ended(paster, plain);
}

TEST(Paste, TwoQuickPastesRestoreTheUsersClipboardOnce) {
  Harness h;
  Paster paster = h.make();
  ASSERT_TRUE(paste_text(paster, "one", PasteMode::Standalone, kAllow).has_value());
  h.pass(paster, 100ms);
  ASSERT_TRUE(paste_text(paster, "two", PasteMode::Standalone, kAllow).has_value());
  h.pass(paster, 700ms);
  ASSERT_TRUE(eventually([&] { return !paster.restore_state().pending; }));
  EXPECT_EQ(h.board->content(), users_clipboard());
  EXPECT_EQ(h.board->puts(), 4);  // the user's copy, two texts, one restore
}

TEST(Paste, ACopyAfterThePasteStays) {
  Harness h;
  Paster paster = h.make();
  ASSERT_TRUE(paste_text(paster, "hello", PasteMode::Continue, kAllow).has_value());
  h.board->user_copies("NEW");
  h.pass(paster, 500ms);
  ASSERT_TRUE(eventually([&] { return !paster.restore_state().pending; }));
  ASSERT_TRUE(eventually([&] { return paster.restore_state().tasks == 0; }));
  EXPECT_EQ(h.board->text(), "NEW");
  EXPECT_FALSE(paster.restore_state().snapshot.has_value());
}

TEST(Paste, KeepOnClipboardLeavesTheTextWithoutMarkersAndCancelsARestore) {
  Harness h;
  Paster paster = h.make();
  ASSERT_TRUE(paste_text(paster, "first", PasteMode::Continue, kAllow).has_value());
  h.keep = true;
  ASSERT_TRUE(paste_text(paster, "second", PasteMode::Standalone, kAllow).has_value());
  EXPECT_FALSE(paster.restore_state().pending);
  h.restores_ended(paster);
  EXPECT_EQ(h.board->text(), "second");
  EXPECT_FALSE(has_type(h.board->content(), TRANSIENT_TYPE));
}

TEST(Paste, JoinsWhileTheContextStaysAndNotAfterItChanged) {
  Harness h;
  Paster paster = h.make();
  ASSERT_TRUE(paste_text(paster, "hello there.", PasteMode::Continue, kAllow).has_value());
  ASSERT_TRUE(paste_text(paster, "and more", PasteMode::Continue, kAllow).has_value());
  h.generation->fetch_add(1);
  ASSERT_TRUE(paste_text(paster, "again", PasteMode::Continue, kAllow).has_value());
  ASSERT_TRUE(paste_text(paster, "Standalone", PasteMode::Standalone, kAllow).has_value());
  EXPECT_FALSE(paster.previous().has_value());
  ASSERT_TRUE(paste_text(paster, "after", PasteMode::Continue, kAllow).has_value());
  EXPECT_EQ(h.chords, (std::vector<std::string>{"hello there.", " And more", "again", "Standalone", "after"}));
}

// The frontmost field as the accessibility interface shows it: its text and a caret at its end;
// none when the interface cannot say.
class FieldText final : public Accessibility {
 public:
  std::optional<std::string> text;
  std::unique_ptr<FocusedText> focused_text(std::int32_t) override {
    if (!text) return nullptr;
    struct Field final : FocusedText {
      std::string text;  // ASCII here: a unit is a byte
      std::optional<Range> selected_range() override { return Range{std::int64_t(text.size()), 0}; }
      std::optional<std::string> string_for_range(Range r) override {
        return text.substr(std::size_t(r.location), std::size_t(r.length));
      }
    };
    auto field = std::make_unique<Field>();
    field->text = *text;
    return field;
  }
};

// A continued dictation joins the previous one only while that still stands before the caret: in
// a field the user emptied, or edited away from it, it is pasted as it came.
TEST(Paste, JoinsOnlyWhileThePreviousTextStillStandsBeforeTheCaret) {
  auto field = std::make_shared<FieldText>();
  install_accessibility_for_tests(field);
  struct Reset {
    ~Reset() { install_accessibility_for_tests(nullptr); }
  } reset;
  Harness h;
  h.front = FrontmostApp{42, std::nullopt};
  Paster paster = h.make();
  field->text = "";
  ASSERT_TRUE(paste_text(paster, "hello there.", PasteMode::Continue, kAllow).has_value());
  field->text = "Notes: hello there.";
  ASSERT_TRUE(paste_text(paster, "and more", PasteMode::Continue, kAllow).has_value());
  field->text = "";  // emptied
  ASSERT_TRUE(paste_text(paster, "second", PasteMode::Continue, kAllow).has_value());
  field->text = "second, and then some words";  // typed on past it
  ASSERT_TRUE(paste_text(paster, "third.", PasteMode::Continue, kAllow).has_value());
  field->text.reset();  // nothing to read: the previous text is trusted
  ASSERT_TRUE(paste_text(paster, "fourth", PasteMode::Continue, kAllow).has_value());
  EXPECT_EQ(h.chords, (std::vector<std::string>{"hello there.", " And more", "second", "third.", " Fourth"}));
}

TEST(Paste, CopyOnlyWritesExactlyTheTextAndPostsNothing) {
  Harness h;
  Paster paster = h.make();
  ASSERT_TRUE(paste_text(paster, "hello.", PasteMode::Continue, kAllow).has_value());
  ASSERT_TRUE(paste_text(paster, "and more", PasteMode::CopyOnly, kAllow).has_value());
  EXPECT_EQ(h.chords.size(), 1u);
  EXPECT_EQ(h.board->text(), "and more");
  EXPECT_FALSE(has_type(h.board->content(), TRANSIENT_TYPE));
  EXPECT_FALSE(paster.previous().has_value());
  h.restores_ended(paster);  // the earlier paste's restore no longer runs
  EXPECT_EQ(h.board->text(), "and more");
}

TEST(Paste, FailuresBeforeTheWriteLeaveTheClipboardAlone) {
  struct Row {
    const char* name;
    std::function<void(Harness&)> arrange;
    const char* error;
    bool allowed;
  } rows[] = {
      {"cancelled", [](Harness&) {}, "paste was cancelled", false},
      {"snapshot fails", [](Harness& h) { h.board->fail_read = true; }, "could not open the clipboard", true},
      {"copy during the save",
       [](Harness& h) { h.board->during_read = [b = h.board] { b->user_copies("meanwhile"); }; },
       "clipboard changed while Tavrin was preserving it", true},
  };
  for (auto& row : rows) {
    Harness h;
    row.arrange(h);
    Paster paster = h.make();
    const int puts = h.board->puts();
    auto result = paste_text(paster, "hello", PasteMode::Continue, [&] { return row.allowed; });
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error().message(), row.error) << row.name;
    EXPECT_EQ(h.board->puts(), puts) << row.name;
    EXPECT_TRUE(h.chords.empty()) << row.name;
    EXPECT_FALSE(paster.restore_state().pending) << row.name;
  }
  Harness h;
  Paster paster = h.make();
  EXPECT_EQ(paste_text(paster, "x", PasteMode::CopyOnly, [] { return false; }).error().message(),
            "paste was cancelled");
  EXPECT_EQ(h.board->content(), users_clipboard());
}

TEST(Paste, AFailedWritePutsTheUsersClipboardBack) {
  Harness h;
  Paster paster = h.make();
  h.board->fail_puts = 1;
  auto failed = paste_text(paster, "hello", PasteMode::Continue, kAllow);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "could not write the clipboard");
  EXPECT_EQ(h.board->content(), users_clipboard());
  EXPECT_TRUE(h.chords.empty());

  // After an earlier paste the clipboard holds this system's text; a failed write must still
  // bring back the user's content, not that text.
  ASSERT_TRUE(paste_text(paster, "first", PasteMode::Continue, kAllow).has_value());
  h.board->fail_puts = 1;
  ASSERT_FALSE(paste_text(paster, "second", PasteMode::Continue, kAllow).has_value());
  EXPECT_EQ(h.board->content(), users_clipboard());
  h.restores_ended(paster);
  EXPECT_EQ(h.board->content(), users_clipboard());
  EXPECT_EQ(paster.previous(), "first");
}

TEST(Paste, AFailedChordStillRestores) {
  Harness h;
  h.chord_fails = true;
  Paster paster = h.make();
  auto result = paste_text(paster, "hello", PasteMode::Continue, kAllow);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "could not create keyboard event");
  EXPECT_FALSE(paster.previous().has_value());
  h.pass(paster, 500ms);
  ASSERT_TRUE(eventually([&] { return !paster.restore_state().pending; }));
  EXPECT_EQ(h.board->content(), users_clipboard());
}

// Where the clipboard shows its readers, the user's content comes back only after the target has
// fetched the text: at the restore delay after a quick fetch, a settle time after a late one, and
// at the limit when none comes. Without a chord nobody will fetch: the plain delay applies.
TEST(Paste, TheRestoreWaitsForTheTargetToFetchTheText) {
  struct Row {
    const char* name;
    std::optional<std::chrono::milliseconds> fetch;
    std::chrono::milliseconds restored;
    bool chord_fails;
  } rows[] = {
      {"quick fetch", 100ms, 500ms, false},
      {"late fetch", 2000ms, 2200ms, false},
      {"no fetch", std::nullopt, 5000ms, false},
      {"failed chord", std::nullopt, 500ms, true},
  };
  for (const auto& row : rows) {
    Harness h;
    h.board->sees = true;
    h.chord_fails = row.chord_fails;
    Paster paster = h.make();
    const auto chord = h.clock->now();
    (void)paste_text(paster, "hello", PasteMode::Continue, kAllow);
    // Once the restore task waits on the clock, moves it to `at` after the chord.
    auto move_to = [&](std::chrono::milliseconds at) {
      ASSERT_TRUE(h.clock->wait_for_waiters(1)) << row.name;
      h.clock->advance(chord + at - h.clock->now());
    };
    if (row.fetch) {
      move_to(*row.fetch);
      h.board->application_fetches_text();
      ASSERT_TRUE(eventually([&] { return paster.restore_state().target_fetched; })) << row.name;
    }
    move_to(row.restored - 1ms);
    ASSERT_TRUE(h.clock->wait_for_waiters(1)) << row.name << ": the restore still waits";
    EXPECT_EQ(h.board->text(), "hello") << row.name;
    move_to(row.restored);
    ASSERT_TRUE(eventually([&] { return paster.restore_state().tasks == 0; })) << row.name;
    EXPECT_EQ(h.board->content(), users_clipboard()) << row.name;
  }
}

TEST(Paste, EagerSnapshotIsUsedWhileTheClipboardIsUnchanged) {
  base::log::Capture log("tavrin::paste=debug");
  Harness h;
  Paster paster = h.make();
  paster.capture_eagerly();
  paster.capture_eagerly();  // unchanged: no second read
  EXPECT_EQ(h.board->reads(), 1);
  ASSERT_TRUE(paste_text(paster, "one", PasteMode::Continue, kAllow).has_value());
  EXPECT_EQ(h.board->reads(), 1);
  EXPECT_EQ(log.find("used eagerly captured clipboard").size(), 1u);
  h.pass(paster, 500ms);
  ASSERT_TRUE(eventually([&] { return !paster.restore_state().pending; }));

  paster.capture_eagerly();
  h.board->user_copies("later");
  ASSERT_TRUE(paste_text(paster, "two", PasteMode::Continue, kAllow).has_value());
  EXPECT_EQ(log.find("captured clipboard at paste time").size(), 1u);
  h.pass(paster, 500ms);
  ASSERT_TRUE(eventually([&] { return !paster.restore_state().pending; }));
  EXPECT_EQ(h.board->text(), "later");

  h.board->fail_read = true;
  paster.capture_eagerly();
  EXPECT_EQ(log.find("eager clipboard capture failed").size(), 1u);
}

// A clipboard owner that will not say what it holds (XWayland's, with no X window focused) costs
// only the restore: the text is pasted unmarked and stays on the clipboard.
TEST(Paste, AWithheldClipboardIsPastedOverWithoutARestore) {
  Harness h;
  h.board->withhold = true;
  Paster paster = h.make();
  auto pasted = paste_text(paster, "hello", PasteMode::Continue, kAllow);
  ASSERT_TRUE(pasted.has_value()) << pasted.error().message();
  EXPECT_EQ(*pasted, Delivery::pasted);
  EXPECT_EQ(h.chords, std::vector<std::string>{"hello"});
  EXPECT_FALSE(has_type(h.board->content(), TRANSIENT_TYPE));
  EXPECT_FALSE(paster.restore_state().pending);
  EXPECT_EQ(paster.previous(), "hello");

  // A restore still due from an earlier paste keeps the user's content it saved.
  Harness later;
  Paster second = later.make();
  ASSERT_TRUE(paste_text(second, "first", PasteMode::Continue, kAllow).has_value());
  later.board->withhold = true;
  ASSERT_TRUE(paste_text(second, "again", PasteMode::Standalone, kAllow).has_value());
  EXPECT_EQ(later.chords, (std::vector<std::string>{"first", "again"}));
  later.restores_ended(second);
  EXPECT_EQ(later.board->content(), users_clipboard());
}

// With a native Wayland window focused the chord would reach no one: the text waits on the X
// clipboard and on Wayland's, unmarked, and a restore due from an earlier paste no longer runs.
TEST(Paste, AFocusOutsideXLeavesTheTextOnTheClipboards) {
  Harness h;
  Paster paster = h.make();
  ASSERT_TRUE(paste_text(paster, "first.", PasteMode::Continue, kAllow).has_value());
  h.outside_x = true;  // nor is the text joined to one it may never stand beside
  auto left = paste_text(paster, "second", PasteMode::Continue, kAllow);
  ASSERT_TRUE(left.has_value()) << left.error().message();
  EXPECT_EQ(*left, Delivery::left_on_clipboard);
  EXPECT_EQ(h.chords, std::vector<std::string>{"first."});
  EXPECT_EQ(h.offered, std::vector<std::string>{"second"});
  EXPECT_EQ(h.board->text(), "second");
  EXPECT_FALSE(has_type(h.board->content(), TRANSIENT_TYPE));
  EXPECT_FALSE(paster.previous().has_value());
  h.restores_ended(paster);
  EXPECT_EQ(h.board->text(), "second");

  struct Row {
    const char* name;
    int fail_puts;
    bool offer_fails;
    std::optional<std::string> error;
  } rows[] = {
      {"the X clipboard refuses", 1, false, std::nullopt},
      {"wl-copy fails", 0, true, std::nullopt},
      {"both refuse", 1, true, "could not write the clipboard"},
  };
  for (const auto& row : rows) {
    Harness r;
    r.outside_x = true;
    r.board->fail_puts = row.fail_puts;
    r.offer_fails = row.offer_fails;
    Paster p = r.make();
    auto result = paste_text(p, "hello", PasteMode::Continue, kAllow);
    EXPECT_EQ(result.has_value(), !row.error) << row.name;
    if (row.error) {
      EXPECT_EQ(result.error().message(), *row.error) << row.name;
    }
    EXPECT_TRUE(r.chords.empty()) << row.name;
  }
  Harness cancelled;
  cancelled.outside_x = true;
  Paster p = cancelled.make();
  EXPECT_EQ(paste_text(p, "x", PasteMode::Continue, [] { return false; }).error().message(), "paste was cancelled");
  EXPECT_TRUE(cancelled.offered.empty());
  EXPECT_EQ(cancelled.board->content(), users_clipboard());
}

// A focus outside X on a desktop whose portal gives a keyboard: the text is pasted as on X11,
// marked and restored, with the chord through the portal and the text on the desktop's clipboard
// too; a refused consent fails the paste with the keyboard's error and still restores.
TEST(Paste, AFocusOutsideXIsPastedThroughTheRoadOutsideX) {
  Harness h;
  h.outside_x = true;
  h.road = OutsideXRoad::remote_desktop;
  Paster paster = h.make();
  auto pasted = paste_text(paster, "hello", PasteMode::Continue, kAllow);
  ASSERT_TRUE(pasted.has_value()) << pasted.error().message();
  EXPECT_EQ(*pasted, Delivery::pasted);
  EXPECT_TRUE(h.chords.empty()) << "no chord through XTest";
  EXPECT_EQ(h.portal_chords, std::vector<std::string>{"hello"});
  EXPECT_EQ(h.offered, std::vector<std::string>{"hello"});
  EXPECT_TRUE(has_type(h.board->content(), TRANSIENT_TYPE));
  EXPECT_EQ(paster.previous(), "hello");
  h.restores_ended(paster);
  EXPECT_EQ(h.board->content(), users_clipboard());

  h.portal_refuses = true;
  auto refused = paste_text(paster, "again", PasteMode::Continue, kAllow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "could not create keyboard event");
  EXPECT_EQ(refused.error().alternate(), "could not create keyboard event: the user refused remote control of the keyboard");
  EXPECT_EQ(paster.previous(), "hello") << "a failed paste leaves the previous text";
  h.restores_ended(paster);
  EXPECT_EQ(h.board->content(), users_clipboard());

  // Where the road is the clipboard (no portal, or the consent refused), the text waits there.
  Harness waiting;
  waiting.outside_x = true;
  waiting.road = OutsideXRoad::clipboard;
  Paster p = waiting.make();
  EXPECT_EQ(paste_text(p, "hello", PasteMode::Continue, kAllow).value(), Delivery::left_on_clipboard);
  EXPECT_TRUE(waiting.portal_chords.empty());
}

// While the desktop's consent dialog is open a paste outside X does not wait for it: the text goes
// on the clipboard unmarked, into the consent queue, and is pasted when the user allows it.
// A refusal within the wait fails the paste with the keyboard's reason and keeps the text there.
TEST(Paste, APasteWhileTheConsentDialogIsOpenWaitsInTheQueueOnTheClipboard) {
  Harness h;
  h.outside_x = true;
  h.road = OutsideXRoad::remote_desktop;
  std::promise<std::optional<std::string>> answer;
  auto said = answer.get_future().share();
  std::vector<std::string> queued_pastes;
  std::mutex mutex;
  auto consent = std::make_shared<ConsentQueue>(ConsentQueue::Seams{
      [said] { return said.get(); },
      [&](std::string_view text) -> base::Result<void> {
        std::lock_guard lock(mutex);
        queued_pastes.emplace_back(text);
        return {};
      },
      [](std::string_view) -> base::Result<void> { return {}; }});
  Paster paster = h.make_with([&](PasteSystem& s) {
    s.consent = consent;
    s.consent_wait = 0ms;
  });
  std::vector<std::string> answered;
  paster.on_consent_answer([&](const std::string& text, const base::Result<void>& pasted) {
    std::lock_guard lock(mutex);
    answered.push_back(text + (pasted ? " pasted" : " failed"));
  });
  auto pasted = paste_text(paster, "waits", PasteMode::Continue, kAllow);
  ASSERT_TRUE(pasted.has_value()) << pasted.error().message();
  EXPECT_EQ(*pasted, Delivery::awaiting_consent);
  EXPECT_EQ(h.board->text(), "waits");
  EXPECT_FALSE(has_type(h.board->content(), TRANSIENT_TYPE)) << "the user may paste it meanwhile";
  EXPECT_EQ(h.offered, std::vector<std::string>{"waits"}) << "on the desktop's own clipboard too";
  EXPECT_TRUE(h.portal_chords.empty());
  EXPECT_FALSE(paster.previous()) << "nothing was pasted that the next text could join";
  EXPECT_EQ(paster.restore_state().tasks, 0u) << "no restore takes the text away";

  answer.set_value(std::nullopt);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return answered.size() == 1;
  }));
  EXPECT_EQ(queued_pastes, std::vector<std::string>{"waits"});
  EXPECT_EQ(answered, std::vector<std::string>{"waits pasted"});

  // Granted: the next paste goes out at once through the road.
  EXPECT_EQ(paste_text(paster, "now", PasteMode::Continue, kAllow).value(), Delivery::pasted);
  EXPECT_EQ(h.portal_chords, std::vector<std::string>{"now"});

  // Refused within the wait: the paste fails with the keyboard's reason, its text on the clipboard.
  Harness r;
  r.outside_x = true;
  r.road = OutsideXRoad::remote_desktop;
  auto refusing = std::make_shared<ConsentQueue>(ConsentQueue::Seams{
      [] { return std::optional<std::string>("the user refused remote control of the keyboard"); }, {}, {}});
  Paster refused_paster = r.make_with([&](PasteSystem& s) {
    s.consent = refusing;
    s.consent_wait = 30s;
  });
  auto refused = paste_text(refused_paster, "kept", PasteMode::Continue, kAllow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "could not create keyboard event");
  EXPECT_EQ(refused.error().alternate(), "could not create keyboard event: the user refused remote control of the keyboard");
  EXPECT_EQ(r.board->text(), "kept");
  EXPECT_TRUE(r.portal_chords.empty());
}

TEST(Paste, TheRoadOutsideXIsThePortalOnGnomeAndKdeUntilARefusal) {
  namespace ds = platform::desktop_session;
  using platform::remote_desktop::Consent;
  struct Row {
    const char* name;
    ds::Kind kind;
    ds::Family family;
    bool x_display;
    bool portal;
    Consent consent;
    OutsideXRoad road;
  } rows[] = {
      {"GNOME with the portal", ds::Kind::wayland, ds::Family::gnome, true, true, Consent::unasked, OutsideXRoad::remote_desktop},
      {"KDE, consent given", ds::Kind::wayland, ds::Family::kde, true, true, Consent::granted, OutsideXRoad::remote_desktop},
      {"GNOME, consent refused", ds::Kind::wayland, ds::Family::gnome, true, true, Consent::refused, OutsideXRoad::clipboard},
      {"GNOME without the portal", ds::Kind::wayland, ds::Family::gnome, true, false, Consent::unasked, OutsideXRoad::clipboard},
      {"GNOME without XWayland", ds::Kind::wayland, ds::Family::gnome, false, true, Consent::unasked, OutsideXRoad::clipboard},
      {"sway with a portal", ds::Kind::wayland, ds::Family::wlroots, true, true, Consent::unasked, OutsideXRoad::clipboard},
      {"an X11 session", ds::Kind::x11, ds::Family::gnome, true, true, Consent::unasked, OutsideXRoad::clipboard},
  };
  for (const auto& row : rows) {
    ds::Probe probe;
    probe.session.kind = row.kind;
    probe.session.family = row.family;
    probe.session.x_display = row.x_display;
    if (row.portal) probe.portal_interfaces.push_back({"org.freedesktop.portal.RemoteDesktop", 2});
    EXPECT_EQ(road_outside_x(probe, row.consent), row.road) << row.name;
  }
}

// Under Wayland an X client reaches only XWayland's windows; with a native one focused XWayland's
// focus is None or PointerRoot and _NET_ACTIVE_WINDOW None (sway 1.7, mutter 43).
TEST(Paste, TheFocusIsOutsideXOnlyUnderWaylandWithoutAnXWindowFocused) {
  using platform::desktop_session::Kind;
  using platform::x11::KeyboardFocus;
  struct Row {
    const char* name;
    Kind kind;
    std::optional<KeyboardFocus> focus;
    bool outside;
  } rows[] = {
      {"X11, a window focused", Kind::x11, KeyboardFocus{true, true}, false},
      {"X11 without a window manager's answer", Kind::x11, KeyboardFocus{false, false}, false},
      {"no session at all", Kind::none, std::nullopt, false},
      {"Wayland, an XWayland window focused", Kind::wayland, KeyboardFocus{true, true}, false},
      {"Wayland, the X focus on a window only", Kind::wayland, KeyboardFocus{true, false}, false},
      {"Wayland, only _NET_ACTIVE_WINDOW set", Kind::wayland, KeyboardFocus{false, true}, false},
      {"Wayland, a native window focused", Kind::wayland, KeyboardFocus{false, false}, true},
      {"Wayland without XWayland", Kind::wayland, std::nullopt, true},
  };
  for (const auto& row : rows) {
    platform::desktop_session::Session session;
    session.kind = row.kind;
    EXPECT_EQ(focus_outside_x(session, row.focus), row.outside) << row.name;
  }
}

TEST(Paste, ChromiumBundlesAreTypedInto) {
  support::TempDir dir;
  auto bundle = [&](const std::string& name, const std::string& framework, const std::string& version) {
    auto root = dir / name;
    std::filesystem::create_directories(root / "Contents" / "Frameworks" / framework / "Versions" / version);
    return root;
  };
  struct Row {
    const char* framework;
    const char* version;
    bool typed;
  } rows[] = {
      {"Chromium Embedded Framework.framework", "155.0.7000.12", true},
      {"Google Chrome Framework.framework", "156.1.2.3", true},
      {"X Framework.framework", "154.0.0.1", false},
      {"X Framework.framework", "157.0.0.1", false},
      {"X Framework.framework", "155.0.1", false},
      {"X Framework.framework", "155.0.1.2.3", false},
      {"X Framework.framework", "155.0.x.1", false},
      {"X Framework.framework", "155..1.2", false},
      {"Chromium.framework", "155.0.0.1", false},
  };
  int n = 0;
  for (const auto& row : rows) {
    auto path = bundle("app" + std::to_string(n++), row.framework, row.version);
    EXPECT_EQ(is_chromium_155_or_156(path), row.typed) << row.framework << " " << row.version;
  }
  EXPECT_FALSE(is_chromium_155_or_156(dir / "missing"));

  Harness h;
  h.front = FrontmostApp{42, bundle("chrome", "Chrome Framework.framework", "155.1.2.3")};
  Paster paster = h.make();
  ASSERT_TRUE(paste_text(paster, "typed", PasteMode::Continue, kAllow).has_value());
  EXPECT_EQ(h.typed, std::vector<std::string>{"typed"});
  EXPECT_TRUE(h.chords.empty());
  EXPECT_EQ(h.board->content(), users_clipboard());
  EXPECT_EQ(paster.previous(), "typed");

  // Outside X the text is typed through the road outside X's keyboard.
  Harness outside;
  outside.outside_x = true;
  outside.road = OutsideXRoad::remote_desktop;
  outside.front = h.front;
  Paster p = outside.make();
  ASSERT_TRUE(paste_text(p, "typed", PasteMode::Continue, kAllow).has_value());
  EXPECT_EQ(outside.portal_typed, std::vector<std::string>{"typed"});
  EXPECT_TRUE(outside.typed.empty());
  EXPECT_TRUE(outside.portal_chords.empty());
}

}  // namespace
}  // namespace tavrin::paste
