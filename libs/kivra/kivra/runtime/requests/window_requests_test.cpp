#include "kivra/runtime/requests/window_requests.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/json_value.hpp"

#include "kivra/el/file_dialog.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

// A window with an element a pop-up menu can be anchored to.
el::El anchored(Recording&) { return el::group().child(el::group().key("anchor").size(100, 40)); }

void turn(RuntimeCore& r, std::function<void(el::tx::Tx&)> ask) {
  r.run_with_tx([ask = std::move(ask)](states::States&, el::tx::Tx& tx) {
    ask(tx);
    return false;
  });
}

Rc<file_dialog::Call> dialog(file_dialog::DialogKind kind) {
  return std::make_shared<file_dialog::Call>(file_dialog::DialogRequest{.kind = kind},
                                             [](states::States&, auto, el::tx::Tx&) {});
}

std::vector<std::string> refusals(const action::ActionQueue& queue) {
  std::vector<std::string> out;
  for (const action::Queued& q : queue.items()) {
    if (q.action.kind() == action::Kind::file_dialog_answer) out.push_back(q.action.get<action::Kind::file_dialog_answer>().answer.value_or(""));
  }
  return out;
}

TEST(WindowRequests, CloseKeepsTheStrongerRequestAndTheTitleChangesOnlyToANewText) {
  Harness<Recording> h(Recording{}, anchored);
  RuntimeCore& r = h.runtime();
  el::tx::Tx tx = r.new_tx();
  tx.close_window();
  el::tx::Tx quit = r.new_tx();
  quit.quit_app();
  el::tx::merge(tx, std::move(quit));
  window_requests::serve(r, tx);
  EXPECT_EQ(r.requests().pending_close, std::optional<bool>(true));
  turn(r, [](el::tx::Tx& t) { t.close_window(); });
  turn(r, [](el::tx::Tx&) {});
  EXPECT_EQ(r.requests().pending_close, std::optional<bool>(true)) << "a weaker or no request leaves it";

  window_requests::Title title;
  title.start("Tavrin");
  EXPECT_FALSE(title.changed) << "a first text is no change";
  title.set("Tavrin");
  EXPECT_FALSE(title.changed);
  title.set("Notes");
  EXPECT_TRUE(title.changed);
  title.start("Other");
  EXPECT_EQ(title.text, "Notes");
}

TEST(WindowRequests, OneFileDialogOpensAtATimeAndAnOverlayOpensNone) {
  for (const bool overlay : {false, true}) {
    Harness<Recording> h(Recording{}, anchored);
    RuntimeCore& r = h.runtime();
    test_access(r).window().overlay = overlay;
    test_access(r).tooling().event_log.clear();
    turn(r, [](el::tx::Tx& tx) {
      tx.open_file_dialog(dialog(file_dialog::DialogKind::Open));
      tx.open_file_dialog(dialog(file_dialog::DialogKind::Save));
    });
    EXPECT_EQ(r.requests().dialog_callbacks.size(), 2U) << "both are numbered with their answers";
    if (overlay) {
      EXPECT_EQ(r.tooling().event_log, (std::vector<std::string>{"file-dialog:overlay", "file-dialog:overlay"}));
      EXPECT_EQ(refusals(r.frame().actions), (std::vector<std::string>(2, "overlays cannot open file dialogs")));
      EXPECT_FALSE(r.requests().file_dialog);
    } else {
      EXPECT_EQ(r.tooling().event_log, (std::vector<std::string>{"file-dialog:open:Open", "file-dialog:busy"}));
      EXPECT_EQ(refusals(r.frame().actions), (std::vector<std::string>{"a file dialog is already open"}));
      ASSERT_TRUE(r.requests().file_dialog);
      EXPECT_EQ(r.requests().file_dialog->id, r.requests().dialog_callbacks.front().first);
      // The scripted answer closes it, and the next request opens.
      h.host.file_dialog_answers.push_back("/tmp/a.wav");
      h.advance(0.0);
      EXPECT_FALSE(r.requests().file_dialog);
      turn(r, [](el::tx::Tx& tx) { tx.open_file_dialog(dialog(file_dialog::DialogKind::Save)); });
      EXPECT_EQ(r.tooling().event_log.back(), "file-dialog:open:Save");
    }
  }
}

TEST(WindowRequests, URLsAreHandedOverInOrderOrOpenedWithEveryFailureReported) {
  Harness<Recording> h(Recording{}, anchored);
  RuntimeCore& r = h.runtime();
  turn(r, [](el::tx::Tx& tx) {
    tx.urls.push_back({"https://example.com/", 0});
    tx.urls.push_back({"https://example.org/", 0});
  });
  ASSERT_EQ(r.requests().pending_urls.size(), 2U) << "a headless runtime opens none";
  EXPECT_EQ(r.requests().pending_urls[1].url, "https://example.org/");

  test_access(r).requests().opens_urls = true;
  test_access(r).requests().pending_urls.clear();
  std::vector<std::string> tried;
  test_access(r).requests().url_opener = [&](std::string_view url) -> std::optional<open_url::OpenUrlError> {
    tried.emplace_back(url);
    return open_url::OpenUrlError{"no app opened it"};
  };
  ::testing::internal::CaptureStderr();
  turn(r, [](el::tx::Tx& tx) {
    tx.urls.push_back({"https://example.com/", 0});
    tx.urls.push_back({"https://example.com/", 0});
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kivra: open_url(https://example.com/): no app opened it\nkivra: open_url(https://example.com/): no app opened it\n");
  EXPECT_EQ(tried.size(), 2U) << "a failure does not stop the next";
  EXPECT_TRUE(r.requests().pending_urls.empty());
  EXPECT_EQ(open_url::no_opener("https://example.com/")->text, "couldn't open the link: no opener in this window")
      << "a runtime that no host gave an opener opens nothing";
}

TEST(WindowRequests, AllRequestsOfOneTurnAreServedAndTakenOutOfTheTransaction) {
  Harness<Recording> h(Recording{}, anchored);
  RuntimeCore& r = h.runtime();
  // Without an in-memory clipboard the clipboard requests wait for the host.
  test_access(r).requests().memory_clipboard.reset();
  test_access(r).requests().pending_write = clipboard::ClipboardWrite{clipboard::ClipboardContent::from_text("earlier"), std::nullopt, nullptr};
  el::tx::Tx tx = r.new_tx();
  tx.close_window();
  tx.request_bit = true;
  tx.urls.push_back({"https://example.com/", 0});
  tx.copy_rich(clipboard::ClipboardContent::from_text("plain").with_html(std::string_view("<b>plain</b>")));
  tx.deferred.push_back(el::tx::DeferredJob([](states::States&, el::tx::Tx&) {}));
  tx.popup_menus.push_back(popup_menu::Request{popup_menu::PopupMenu{}.item(popup_menu::Item{"a", "A"}), "anchor", {}});
  tx.open_file_dialog(dialog(file_dialog::DialogKind::Folder));
  tx.on_top = true;
  tx.title = "Notes";
  tx.caret_style = 1;
  window_requests::serve(r, tx);
  EXPECT_EQ(r.requests().pending_close, std::optional<bool>(false));
  EXPECT_TRUE(r.requests().request_flag);
  EXPECT_EQ(r.requests().pending_urls.size(), 1U);
  ASSERT_TRUE(r.requests().pending_write) << "the turn's copy replaces the earlier one";
  EXPECT_EQ(r.requests().pending_write->content.text.view(), "plain");
  ASSERT_TRUE(r.requests().pending_write->content.html);
  EXPECT_EQ(r.requests().pending_write->content.html->view(), "<b>plain</b>");
  ASSERT_EQ(r.requests().jobs.size(), 1U);
  EXPECT_EQ(r.requests().jobs.front().first, 1U);
  EXPECT_EQ(r.requests().popup_queue.size(), 1U);
  EXPECT_EQ(r.tooling().event_log.back(), "file-dialog:open:Folder");
  EXPECT_EQ(r.window().on_top, std::optional<bool>(true));
  EXPECT_EQ(r.window().title.text, "Notes");
  EXPECT_EQ(r.window().caret_style, std::optional<std::uint8_t>(1));
  EXPECT_FALSE(tx.asked_for_work()) << "a served transaction asks for nothing more";
  EXPECT_TRUE(tx.urls.empty() && tx.popup_menus.empty() && tx.file_dialogs.empty() && tx.deferred.empty());

  // A clear drops only an expiring write; one without expiry is written after it.
  el::tx::Tx clear = r.new_tx();
  clear.clipboard_clear = true;
  window_requests::serve(r, clear);
  EXPECT_TRUE(r.requests().pending_write);
  EXPECT_TRUE(r.requests().clear_requested);
  test_access(r).requests().pending_write->clear_after = std::chrono::seconds(60);
  el::tx::Tx again = r.new_tx();
  again.clipboard_clear = true;
  window_requests::serve(r, again);
  EXPECT_FALSE(r.requests().pending_write) << "an expiring write goes with the clear";
}

// Two rows of 300 x 50: the first holds a 100-point cell at its left, the second is drawn fully
// transparent.
el::El pick_view(Recording&) {
  return el::group().key("root").size(300, 200).column().children(
      {el::group().key("row").size(300, 50).bg({1, 0, 0, 1}).child(el::group().key("cell").size(100, 50).bg({0, 1, 0, 1})),
       el::group().key("ghost").size(300, 50).bg({0, 0, 1, 1}).opacity(0.0F)});
}

TEST(WindowRequests, PicksAnswerTheTopmostElementUnderThePointInsideTheirScope) {
  Harness<Recording> h(Recording{}, pick_view, 300.0F, 200.0F);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  std::vector<std::optional<std::string>> answers;
  const auto ask = [&](float x, float y, std::optional<std::string> scope = std::nullopt, bool transparent = false) {
    el::tx::Tx tx = r.new_tx();
    tx.pick(x, y, el::pick::PickAnswer([&](states::States&, std::optional<el::pick::Picked> picked, el::tx::Tx&) {
              answers.push_back(picked ? picked->key : std::optional<std::string>("none"));
            }),
            std::move(scope), transparent);
    window_requests::serve(r, tx);
    EXPECT_TRUE(tx.picks.empty());
  };
  ask(50, 25);
  ask(200, 25);
  ask(50, 75);
  ask(50, 75, std::nullopt, true);
  ask(50, 25, "row");
  ask(50, 75, "row");
  ask(50, 25, "nothing");
  ask(50, 150);
  const std::vector<std::optional<std::string>> expected{"cell", "row", "root", "ghost", "cell", "none", "none", "root"};
  EXPECT_EQ(answers, expected) << "the cell is drawn over its row; a transparent row is passed over unless asked";

  // A pick that an answer asks for waits for the next time picks are served.
  el::tx::Tx tx = r.new_tx();
  tx.pick(50, 25, el::pick::PickAnswer([&](states::States&, std::optional<el::pick::Picked>, el::tx::Tx& inner) {
            inner.pick(200, 25, el::pick::PickAnswer([&](states::States&, std::optional<el::pick::Picked> picked, el::tx::Tx&) {
                         answers.push_back(picked ? picked->key : std::nullopt);
                       }));
          }));
  window_requests::serve(r, tx);
  EXPECT_EQ(answers.size(), expected.size());
  EXPECT_EQ(r.requests().pending_picks.size(), 1U);
  el::tx::Tx next = r.new_tx();
  window_requests::serve(r, next);
  ASSERT_EQ(answers.size(), expected.size() + 1);
  EXPECT_EQ(answers.back(), std::optional<std::string>("row"));
  EXPECT_TRUE(r.requests().pending_picks.empty());
}

TEST(WindowRequests, PlaygroundRequestsReachAnAttachedPlaygroundWhichTheRebuildServes) {
  Harness<Recording> h(Recording{}, anchored);
  RuntimeCore& r = h.runtime();
  const auto ask = [&] {
    el::tx::Tx tx = r.new_tx();
    tx.playground_requests.push_back(playground::Request{playground::Request::Open});
    window_requests::serve(r, tx);
    EXPECT_TRUE(tx.playground_changed);
    EXPECT_TRUE(tx.playground_requests.empty());
  };
  test_access(r).frame().needs_rebuild = false;
  ask();
  EXPECT_FALSE(r.frame().needs_rebuild) << "without a playground the request is dropped";
  r.install_playground(std::make_unique<playground::Playground>());
  ask();
  ASSERT_EQ(r.tooling().playground->pending.size(), 1U);
  EXPECT_TRUE(r.frame().needs_rebuild);
  r.rebuild(el::tx::Tx{});
  EXPECT_TRUE(r.tooling().playground->pending.empty());
  EXPECT_TRUE(r.tooling().playground->open) << "the rebuild carried the opening out";
}

TEST(WindowRequests, AFontChoiceThatChangesTheFamiliesLaysEveryTextOutAgain) {
  // The chosen families are kept per thread: the test has a thread of its own.
  std::jthread([] {
    static const text::fonts::SystemFontIndex no_system_fonts;
    Config config;
    config.text = std::make_shared<text::TextSystem>(std::span<const text::FontData>{},
                                                     text::families::Pair{"Inter", "Inter"}, no_system_fonts);
    Runtime<Recording> r(Recording{}, std::move(config), anchored);
    testing::HarnessCore h(r);
    h.advance(0.0);
    struct Case {
      std::vector<std::string> sans;
      bool rebuilds;
    };
    for (const Case& c : {Case{{"DejaVu Sans"}, true}, Case{{"DejaVu Sans"}, false}}) {
      h.advance(0.0);
      test_access(r).frame().needs_rebuild = false;
      test_access(r).frame().needs_relayout = false;
      el::tx::Tx tx = r.new_tx();
      tx.font_choice = el::tx::FontChoice{c.sans, {"DejaVu Sans Mono"}};
      // The layout pass laid every node out, so each slot holds its cached layout until the
      // families change.
      std::size_t cached = 0;
      for (std::size_t id = 0; id < r.layout().layout_store.slot_count(); ++id) {
        cached += r.layout().layout_store.slot(static_cast<kivra_layout::store::SlotId>(id)).cache.empty() ? 0 : 1;
      }
      window_requests::serve(r, tx);
      EXPECT_EQ(r.frame().needs_rebuild, c.rebuilds);
      EXPECT_EQ(r.frame().needs_relayout, c.rebuilds);
      std::size_t dirty = 0;
      for (std::size_t id = 0; id < r.layout().layout_store.slot_count(); ++id) {
        dirty += r.layout().layout_store.slot(static_cast<kivra_layout::store::SlotId>(id)).cache.empty() ? 1 : 0;
      }
      if (c.rebuilds) {
        EXPECT_EQ(dirty, r.layout().layout_store.slot_count()) << "every node is laid out again";
      } else {
        EXPECT_GT(cached, 0U);
        EXPECT_EQ(dirty, r.layout().layout_store.slot_count() - cached) << "no layout is dropped";
      }
      EXPECT_EQ(r.layout().text->families().primary, "DejaVu Sans");
    }
  });
}

// A window with a focused field whose focus-loss handler looks at the runtime: served in the
// middle of a turn, it shows which of the turn's requests were served before it.
struct Order {
  RuntimeCore* runtime = nullptr;
};

// The requests of the turn below that the runtime has served so far.
std::string served(const RuntimeCore& r) {
  std::string out;
  const auto note = [&](bool done, std::string_view what) {
    if (done) out += (out.empty() ? "" : " ") + std::string(what);
  };
  note(r.requests().pending_close.has_value(), "close");
  note(r.requests().request_flag, "bit");
  note(r.requests().pending_write && r.requests().pending_write->content.text.view() == "turn", "copy");
  note(!r.requests().jobs.empty(), "job");
  note(!r.requests().popup_queue.empty(), "menu");
  note(r.requests().file_dialog.has_value(), "dialog");
  note(r.window().on_top.has_value(), "top");
  note(!r.focus().focused_path, "unfocused");
  note(r.window().title.text == "Order", "title");
  note(r.window().caret_style.has_value(), "caret");
  return out;
}

el::El order_view(Order& o) {
  el::El field = el::group().key("field").size(100, 20).focusable();
  field.focus_part->on_blur = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [](states::States& s, el::tx::Tx&) {
        RuntimeCore& r = *s.get<Order>().runtime;
        r.log_event("blur after: " + served(r));
      });
  (void)o;
  return el::group().child(el::group().key("anchor").size(100, 40)).child(std::move(field));
}

TEST(WindowRequests, OneTurnThatAsksForEverythingIsServedInTheFixedOrder) {
  Harness<Order> h(Order{}, order_view);
  RuntimeCore& r = h.runtime();
  h.state().runtime = &r;
  h.advance(0.0);
  test_access(r).requests().memory_clipboard.reset();
  test_access(r).focus().focused_path = "field";
  test_access(r).requests().opens_urls = true;
  test_access(r).requests().url_opener = [&](std::string_view url) -> std::optional<open_url::OpenUrlError> {
    r.log_event("open " + std::string(url) + " after: " + served(r));
    return std::nullopt;
  };
  test_access(r).tooling().event_log.clear();
  el::tx::Tx tx = r.new_tx();
  tx.close_window();
  tx.request_bit = true;
  tx.urls.push_back({"https://example.com/", 0});
  tx.copy_text("turn");
  tx.deferred.push_back(el::tx::DeferredJob([](states::States&, el::tx::Tx&) {}));
  tx.popup_menus.push_back(popup_menu::Request{popup_menu::PopupMenu{}.item(popup_menu::Item{"a", "A"}), "anchor", {}});
  tx.open_file_dialog(dialog(file_dialog::DialogKind::Open));
  tx.open_file_dialog(dialog(file_dialog::DialogKind::Save));
  tx.on_top = true;
  tx.release_focus = true;
  tx.title = "Order";
  tx.caret_style = 1;
  window_requests::serve(r, tx);
  EXPECT_EQ(r.tooling().event_log, (std::vector<std::string>{
                             "open https://example.com/ after: close bit",
                             "file-dialog:open:Open",
                             "file-dialog:busy",
                             "blur after: close bit copy job menu dialog top unfocused",
                         }));
  EXPECT_EQ(served(r), "close bit copy job menu dialog top unfocused title caret");
}

// A window whose pop-up answers are written to its state.
struct Menus {
  std::vector<std::string> answers;
  bool anchor_shown = true;
};

el::El menus_view(Menus& m) {
  el::El root = el::group();
  if (m.anchor_shown) root = el::group().child(el::group().key("anchor").size(100, 40));
  return root;
}

popup_menu::Request menu(std::string anchor, std::string name) {
  popup_menu::Item paste{"paste", "Paste"};
  paste.enabled = false;
  return popup_menu::Request{popup_menu::PopupMenu{}.item(popup_menu::Item{"copy", "Copy"}).item(std::move(paste)),
                             std::move(anchor),
                             popup_menu::MenuAnswer([name](states::States& s, std::optional<std::string> id, el::tx::Tx&) {
                               s.get<Menus>().answers.push_back(name + ":" + id.value_or("none"));
                             })};
}

TEST(PopupMenus, APickOrACancelRunsTheAnswerOnceAndBadPicksLeaveTheMenuOpen) {
  using A = RuntimeCore::PopupAnswer;
  Harness<Menus> h(Menus{}, menus_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_EQ(r.answer_popup_menu(std::nullopt), A::nothing_open);
  test_access(r).requests().popup_queue.push_back(menu("anchor", "first"));
  test_access(r).requests().popup_queue.push_back(menu("anchor", "second"));
  r.next_popup_menu();
  EXPECT_TRUE(r.requests().menu_showing);
  struct Case {
    std::optional<std::string> pick;
    A result;
    std::size_t queued;
  };
  for (const Case& c : {Case{"paste", A::disabled_item, 2}, Case{"cut", A::unknown_item, 2}, Case{"copy", A::answered, 1},
                        Case{std::nullopt, A::answered, 0}}) {
    EXPECT_EQ(r.answer_popup_menu(c.pick), c.result) << c.pick.value_or("cancel");
    EXPECT_EQ(r.requests().popup_queue.size(), c.queued) << c.pick.value_or("cancel");
  }
  EXPECT_EQ(h.state().answers, (std::vector<std::string>{"first:copy", "second:none"}));
  EXPECT_EQ(std::vector<std::string>(r.tooling().event_log.end() - 2, r.tooling().event_log.end()),
            (std::vector<std::string>{"popup-menu:pick:copy", "popup-menu:cancel"}));
  EXPECT_FALSE(r.requests().menu_showing);
}

TEST(PopupMenus, AMenuWhoseAnchorWentIsCancelledAndTheNextOneOpens) {
  Harness<Menus> h(Menus{}, menus_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).requests().popup_queue.push_back(menu("gone", "orphan"));
  test_access(r).requests().popup_queue.push_back(menu("anchor", "next"));
  r.next_popup_menu();
  EXPECT_EQ(h.state().answers, (std::vector<std::string>{"orphan:none"}));
  EXPECT_TRUE(r.requests().menu_showing);
  EXPECT_EQ(r.requests().popup_queue.size(), 1U);
  // The harness answers the showing menu from its script after the next frame.
  h.host.popup_answers.push_back("copy");
  h.advance(0.016);
  EXPECT_EQ(h.state().answers, (std::vector<std::string>{"orphan:none", "next:copy"}));
}

// Two places a menu can open at: "toolbar/save" and "panel/toolbar/save".
el::El toolbars(Menus&) {
  return el::group()
      .column()
      .child(el::group().key("toolbar").size(100, 20).child(el::group().key("save").size(30, 20)))
      .child(el::group().key("panel").size(100, 40).child(
          el::group().key("toolbar").size(100, 40).child(el::group().key("save").size(40, 40))));
}

TEST(PopupMenus, AnAnchorMatchesAnOwnKeyOrTheEndOfAKeyPathAndOpensAtThatElement) {
  struct Case {
    const char* anchor;
    std::optional<float> bottom;  // of the element it opens below; none: it fails
    float width = 0.0F;
  };
  for (const Case c : {Case{"save", 20.0F, 30.0F}, Case{"toolbar/save", 20.0F, 30.0F},
                       Case{"panel/toolbar/save", 60.0F, 40.0F}, Case{"bar/save", std::nullopt}}) {
    Harness<Menus> h(Menus{}, toolbars);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).requests().popup_queue.push_back(menu(c.anchor, "m"));
    ::testing::internal::CaptureStderr();
    RuntimeCore::PopupOpen opened = r.open_popup_menu();
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (!c.bottom) {
      EXPECT_TRUE(std::holds_alternative<RuntimeCore::PopupFailed>(opened)) << c.anchor;
      EXPECT_EQ(err, std::string("kivra: pop-up menu: no element keyed ") + c.anchor + " to anchor to\n");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<popup_menu::Show>(opened)) << c.anchor;
    const popup_menu::Show& show = std::get<popup_menu::Show>(opened);
    EXPECT_EQ(show.location[1], *c.bottom) << c.anchor;
    EXPECT_EQ(show.min_width, c.width) << c.anchor;
    EXPECT_EQ(show.menu.entries.size(), 2U);
  }
}

TEST(PopupMenus, OneShowsAtATimeAndAFailureIsAnsweredCancelledWithItsLine) {
  Harness<Menus> h(Menus{}, toolbars);
  h.runtime().set_event_logging(true);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  std::vector<std::string> shown;
  r.set_popup_presenter([&shown](popup_menu::Show show) { shown.push_back(show.anchor.key() ? *show.anchor.key() : "point"); });
  // Only a leaving element carries the key: the menu cannot open there.
  for (types::Node& n : test_access(r).arena().nodes) {
    if (n.path && *n.path == "panel/toolbar/save") n.leaving = true;
  }
  test_access(r).requests().popup_queue.push_back(menu("panel/toolbar/save", "leaving"));
  popup_menu::Request empty = menu("save", "empty");
  empty.menu.entries.clear();
  test_access(r).requests().popup_queue.push_back(std::move(empty));
  test_access(r).requests().popup_queue.push_back(menu("save", "first"));
  test_access(r).requests().popup_queue.push_back(menu("save", "second"));
  ::testing::internal::CaptureStderr();
  r.next_popup_menu();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kivra: pop-up menu: no element keyed panel/toolbar/save to anchor to\n"
            "kivra: pop-up menu: a pop-up menu needs at least one item\n");
  EXPECT_EQ(h.state().answers, (std::vector<std::string>{"leaving:none", "empty:none"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"save"}));
  EXPECT_EQ(r.tooling().event_log.back(), "popup-menu:open");
  r.next_popup_menu();
  EXPECT_EQ(shown.size(), 1U) << "the second waits for the first's answer";
  r.answer_popup_menu("copy");
  r.next_popup_menu();
  EXPECT_EQ(shown.size(), 2U);
  EXPECT_EQ(h.state().answers.back(), "first:copy");
}

TEST(PopupMenus, WithoutAPresenterAMenuAskedForIsAnsweredCancelledInItsFrame) {
  Harness<Menus> h(Menus{}, menus_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_popup_presenter(nullptr);  // a window with no platform menus
  turn(r, [](el::tx::Tx& tx) { tx.popup_menus.push_back(menu("anchor", "asked")); });
  h.advance(0.016);
  EXPECT_EQ(h.state().answers, (std::vector<std::string>{"asked:none"}));
  EXPECT_FALSE(r.requests().menu_showing);
  EXPECT_TRUE(r.requests().popup_queue.empty());
}

TEST(PopupMenus, OpeningCancelsAPressAndThePendingRequestReadsAsJson) {
  Harness<Menus> h(Menus{}, toolbars);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_FALSE(r.pending_popup_json());
  test_access(r).requests().popup_queue.push_back(menu("save", "m"));
  const base::json::Value waiting = *r.pending_popup_json();
  EXPECT_EQ(waiting["queued"], 0);
  EXPECT_EQ(waiting["open"], false);
  EXPECT_EQ(waiting["anchor"], (base::json::Value{{"key", "save"}}));
  EXPECT_EQ(waiting["items"][0]["id"], "copy");

  test_access(r).pointer().press = records::Pointer::Press{"save", {}, {}, {}, 1, 0, 0};
  test_access(r).frame().needs_rebuild = false;
  ASSERT_TRUE(std::holds_alternative<popup_menu::Show>(r.open_popup_menu()));
  EXPECT_FALSE(r.pointer().press) << "a press in progress is cancelled";
  EXPECT_TRUE(r.frame().needs_rebuild);
  EXPECT_EQ((*r.pending_popup_json())["open"], true);

  r.answer_popup_menu(std::nullopt);
  popup_menu::Request at_point = menu("", "m");
  at_point.anchor = popup_menu::PopupAnchor::point(12.0F, 34.0F);
  test_access(r).requests().popup_queue.push_back(std::move(at_point));
  EXPECT_EQ((*r.pending_popup_json())["anchor"], (base::json::Value{{"x", 12.0F}, {"y", 34.0F}}));
  const auto opened = r.open_popup_menu();
  ASSERT_TRUE(std::holds_alternative<popup_menu::Show>(opened));
  EXPECT_EQ(std::get<popup_menu::Show>(opened).location, (std::array<float, 2>{12.0F, 34.0F})) << "a point needs no element";
  EXPECT_EQ(std::get<popup_menu::Show>(opened).min_width, 0.0F);
}

}  // namespace
}  // namespace kivra::runtime
