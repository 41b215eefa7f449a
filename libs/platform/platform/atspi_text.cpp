#include "platform/atspi_text.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/thread.hpp"

namespace platform::atspi {
namespace {

using namespace std::chrono_literals;

// Each AT-SPI method call gives up after this; each call of ours waits for the worker at most
// `kWait`. The first call also connects to the bus, which may take longer: it then answers none
// and the connection is there for the next one.
constexpr int kCallTimeoutMs = 250;
constexpr auto kWait = 300ms;
// Bounds the search for the focused element where the application has no Collection interface.
constexpr int kMaxVisited = 400;
constexpr int kMaxDepth = 24;

// libatspi is not thread-safe and its first connection can block for a long time (it asks the
// session bus for the accessibility bus address without a time-out), so all of it runs on one
// thread that nothing waits on for long.
class Worker {
 public:
  static Worker& get() {
    static Worker* worker = new Worker();  // lives as long as the process; its thread may be blocked
    return *worker;
  }

  // Runs `job` on the worker and waits up to `kWait` for its answer. While an earlier call is
  // still running (a hanging bus), answers none at once rather than queueing behind it.
  template <class R>
  std::optional<R> call(std::function<std::optional<R>()> job, std::chrono::milliseconds wait = kWait) {
    {
      std::lock_guard lock(calls_lock_);
      if (calls_ > 0) return std::nullopt;
      ++calls_;
    }
    auto [reply, answer] = base::oneshot<std::optional<R>>();
    // A job is a std::function, which must be copyable: the reply is shared. One that comes after
    // the caller gave up goes nowhere.
    auto shared_reply = std::make_shared<base::OneshotSender<std::optional<R>>>(std::move(reply));
    post([this, job = std::move(job), shared_reply] {
      auto value = job();
      {
        std::lock_guard lock(calls_lock_);
        --calls_;
      }
      (void)std::move(*shared_reply).send(std::move(value));
    });
    auto value = answer.recv_timeout(wait);
    if (!value) return std::nullopt;
    return std::move(*value);
  }

  // Runs `job` on the worker some time later (releasing objects); never waits.
  void post(std::function<void()> job) { (void)jobs_->send(std::move(job)); }

  // Whether the bus is connected; connects on first use. Worker thread only.
  bool ready() {
    if (state_ == State::fresh) {
      // A missing bus is an ordinary answer here ("unknown"), not something for the user's terminal.
      g_log_set_handler("dbind", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR),
                        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
      // atspi_init answers 2 when no bus could be reached; any later AT-SPI call would then abort
      // the process, so a failed start stays failed.
      state_ = atspi_init() == 2 ? State::failed : State::ready;
      if (state_ == State::ready) {
        atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
        context_ = g_main_context_new();
        atspi_set_main_context(context_);
      }
    }
    if (state_ != State::ready) return false;
    // Deliver the bus's pending signals (applications coming and going, state changes), so the
    // library's caches are current.
    for (int i = 0; i < 64 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    return true;
  }

 private:
  enum class State { fresh, ready, failed };

  Worker() {
    auto [sender, receiver] = base::unbounded_channel<std::function<void()>>();
    jobs_.emplace(std::move(sender));
    // Without the thread every call answers none: its job is dropped unrun and the reply with it.
    auto thread = base::try_spawn("atspi-text", [jobs = std::move(receiver)]() mutable {
      while (auto job = jobs.recv()) (*job)();
    });
    if (thread) thread->detach();
  }

  std::optional<base::Sender<std::function<void()>>> jobs_;
  std::mutex calls_lock_;
  int calls_ = 0;                    // calls queued or running; guarded by calls_lock_
  State state_ = State::fresh;       // worker thread only
  GMainContext* context_ = nullptr;  // worker thread only
};

// An owned reference to a GObject, dropped on the worker thread.
struct Ref {
  explicit Ref(gpointer object) : object(object) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (object) Worker::get().post([o = object] { g_object_unref(o); });
  }
  gpointer object;
};

bool ok(GError*& error) {
  if (!error) return true;
  g_error_free(error);
  error = nullptr;
  return false;
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
  if (!states) return false;
  const bool has = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return has;
}

// The Text interface of `accessible` when it has the focus, referenced; or null.
AtspiText* text_of(AtspiAccessible* accessible) {
  if (!has_state(accessible, ATSPI_STATE_FOCUSED)) return nullptr;
  return atspi_accessible_get_text_iface(accessible);
}

// Up to `most` focused elements of an application, through its collection interface, each with
// a reference the caller drops; empty where the application offers no collection.
std::vector<AtspiAccessible*> focused_matches(AtspiAccessible* app, gint most) {
  std::vector<AtspiAccessible*> found;
  AtspiCollection* collection = atspi_accessible_get_collection_iface(app);
  if (!collection) return found;
  AtspiStateSet* states = atspi_state_set_new(nullptr);
  atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
  AtspiMatchRule* rule =
      atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                           ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
  GError* error = nullptr;
  GArray* matches =
      atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, most, TRUE, &error);
  if (ok(error) && matches) {
    for (guint i = 0; i < matches->len; ++i) found.push_back(g_array_index(matches, AtspiAccessible*, i));
  }
  if (matches) g_array_free(matches, TRUE);
  g_object_unref(rule);
  g_object_unref(states);
  g_object_unref(collection);
  return found;
}

AtspiText* focused_by_collection(AtspiAccessible* app) {
  AtspiText* found = nullptr;
  for (AtspiAccessible* match : focused_matches(app, 8)) {
    if (!found) found = atspi_accessible_get_text_iface(match);
    g_object_unref(match);
  }
  return found;
}

AtspiText* focused_by_walk(AtspiAccessible* accessible, int depth, int& visited) {
  if (++visited > kMaxVisited || depth > kMaxDepth) return nullptr;
  if (AtspiText* text = text_of(accessible)) return text;
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(accessible, &error);
  if (!ok(error)) return nullptr;
  for (gint i = 0; i < count && visited <= kMaxVisited; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, &error);
    if (!ok(error) || !child) continue;
    AtspiText* text = nullptr;
    // Only what is on screen can hold the keyboard focus.
    if (has_state(child, ATSPI_STATE_SHOWING)) text = focused_by_walk(child, depth + 1, visited);
    g_object_unref(child);
    if (text) return text;
  }
  return nullptr;
}

AtspiAccessible* application_of(std::int32_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  atspi_accessible_clear_cache(desktop);
  AtspiAccessible* found = nullptr;
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop, &error);
  if (ok(error)) {
    for (gint i = 0; i < count && !found; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
      if (!ok(error) || !app) continue;
      const guint app_pid = atspi_accessible_get_process_id(app, &error);
      if (ok(error) && static_cast<std::int64_t>(app_pid) == pid) {
        found = app;
      } else {
        g_object_unref(app);
      }
    }
  }
  g_object_unref(desktop);
  return found;
}

class AtspiFocusedText final : public FocusedText {
 public:
  explicit AtspiFocusedText(AtspiText* text) : text_(std::make_shared<Ref>(text)) {}

  std::optional<Selection> selection() override {
    return Worker::get().call<Selection>([text = text_]() -> std::optional<Selection> {
      auto* t = static_cast<AtspiText*>(text->object);
      GError* error = nullptr;
      const gint caret = atspi_text_get_caret_offset(t, &error);
      if (!ok(error) || caret < 0) return std::nullopt;
      const gint selections = atspi_text_get_n_selections(t, &error);
      if (!ok(error)) return std::nullopt;
      if (selections > 0) {
        AtspiRange* range = atspi_text_get_selection(t, 0, &error);
        if (!ok(error) || !range) return std::nullopt;
        Selection s{range->start_offset, range->end_offset};
        g_free(range);
        if (s.start != s.end) return s;
      }
      return Selection{caret, caret};
    });
  }

  std::optional<std::string> text(std::int64_t start, std::int64_t end) override {
    if (start < 0 || end < start || end > G_MAXINT) return std::nullopt;
    return Worker::get().call<std::string>([text = text_, start, end]() -> std::optional<std::string> {
      GError* error = nullptr;
      gchar* chars = atspi_text_get_text(static_cast<AtspiText*>(text->object), static_cast<gint>(start),
                                         static_cast<gint>(end), &error);
      if (!ok(error) || !chars) return std::nullopt;
      std::string out(chars);
      g_free(chars);
      return out;
    });
  }

 private:
  std::shared_ptr<Ref> text_;  // shared with the jobs, which may outlive a timed-out call
};

// A whole tree read is many calls; each is bounded by the call time-out, the read by this.
constexpr auto kTreeWait = 3000ms;
constexpr std::size_t kMaxParents = 64;

std::optional<std::string> name_of(AtspiAccessible* accessible) {
  GError* error = nullptr;
  gchar* name = atspi_accessible_get_name(accessible, &error);
  if (!ok(error) || !name) return std::nullopt;
  std::string out(name);
  g_free(name);
  return out;
}

bool is_web_document(AtspiAccessible* accessible) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(accessible, &error);
  return ok(error) && role == ATSPI_ROLE_DOCUMENT_WEB;
}

std::optional<std::string> document_url(AtspiAccessible* accessible) {
  AtspiDocument* document = atspi_accessible_get_document_iface(accessible);
  if (!document) return std::nullopt;
  std::optional<std::string> url;
  for (const char* attribute : {"DocURL", "URI"}) {
    GError* error = nullptr;
    gchar* value = atspi_document_get_document_attribute_value(document, const_cast<gchar*>(attribute), &error);
    if (ok(error) && value && *value) url = value;
    g_free(value);
    if (url) break;
  }
  g_object_unref(document);
  return url;
}

// The children of `parent` from `start` on that answer the call time-out, referenced.
std::vector<AtspiAccessible*> answering_children(AtspiAccessible* parent, std::size_t start) {
  std::vector<AtspiAccessible*> out;
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(parent, &error);
  if (!ok(error)) return out;
  for (gint i = static_cast<gint>(std::min<std::size_t>(start, G_MAXINT)); i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(parent, i, &error);
    if (!ok(error) || !child) continue;
    (void)atspi_accessible_get_role(child, &error);
    if (!ok(error)) {
      g_object_unref(child);
      continue;
    }
    out.push_back(child);
  }
  return out;
}

// Breadth first from `window`, as the readers above walk it.
Node read_window(AtspiAccessible* window, std::size_t max_elements, std::size_t max_depth) {
  struct Pending {
    AtspiAccessible* element;
    std::size_t depth;
    Node* node;
  };
  Node root;
  std::deque<Pending> queue{{static_cast<AtspiAccessible*>(g_object_ref(window)), 0, &root}};
  std::size_t visited = 0;
  while (!queue.empty()) {
    Pending next = queue.front();
    queue.pop_front();
    if (visited >= max_elements) {
      g_object_unref(next.element);
      continue;
    }
    ++visited;
    next.node->title = name_of(next.element);
    if (is_web_document(next.element)) {
      next.node->web_area = true;
      next.node->url = document_url(next.element);
    } else if (next.depth < max_depth) {
      auto children = answering_children(next.element, 0);
      next.node->children.resize(children.size());
      for (std::size_t i = 0; i < children.size(); ++i) queue.push_back({children[i], next.depth + 1, &next.node->children[i]});
    }
    g_object_unref(next.element);
  }
  return root;
}

AtspiAccessible* focused_element(AtspiAccessible* app) {
  auto matches = focused_matches(app, 1);
  return matches.empty() ? nullptr : matches.front();
}

constexpr auto kElementWait = 100ms;
constexpr auto kApplicationWait = 1000ms;  // the first one connects to the bus
constexpr int kMaxPointDepth = 32;

std::optional<std::string> owned_text(gchar* text, GError*& error) {
  if (!ok(error) || !text) {
    g_free(text);
    return std::nullopt;
  }
  std::string out(text);
  g_free(text);
  return out;
}

// The child of `accessible` showing at the point, referenced; null when none or itself.
AtspiAccessible* child_at(AtspiAccessible* accessible, gint x, gint y) {
  AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
  if (!component) return nullptr;
  GError* error = nullptr;
  AtspiAccessible* child = atspi_component_get_accessible_at_point(component, x, y, ATSPI_COORD_TYPE_SCREEN, &error);
  g_object_unref(component);
  if (!ok(error) || !child) return nullptr;
  if (child == accessible) {
    g_object_unref(child);
    return nullptr;
  }
  return child;
}

bool contains(AtspiAccessible* accessible, gint x, gint y) {
  AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
  if (!component) return false;
  GError* error = nullptr;
  const bool inside = atspi_component_contains(component, x, y, ATSPI_COORD_TYPE_SCREEN, &error);
  g_object_unref(component);
  return ok(error) && inside;
}

// The deepest element at the point below `from`, referenced; null when the point is not on it.
AtspiAccessible* deepest_at(AtspiAccessible* from, gint x, gint y) {
  AtspiAccessible* at = nullptr;
  GError* error = nullptr;
  if (atspi_accessible_get_role(from, &error) == ATSPI_ROLE_APPLICATION && ok(error)) {
    auto windows = answering_children(from, 0);
    std::stable_partition(windows.begin(), windows.end(),
                          [](AtspiAccessible* w) { return has_state(w, ATSPI_STATE_ACTIVE); });
    for (AtspiAccessible* window : windows) {
      if (!at && has_state(window, ATSPI_STATE_SHOWING) && contains(window, x, y)) at = window;
      else g_object_unref(window);
    }
  } else {
    (void)ok(error);
    if (contains(from, x, y)) at = static_cast<AtspiAccessible*>(g_object_ref(from));
  }
  for (int depth = 0; at && depth < kMaxPointDepth; ++depth) {
    AtspiAccessible* child = child_at(at, x, y);
    if (!child) break;
    g_object_unref(at);
    at = child;
  }
  return at;
}

}  // namespace

struct Element::Held {
  explicit Held(gpointer object) : object(object) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (object) Worker::get().post([o = object] { g_object_unref(o); });
  }
  AtspiAccessible* accessible() const { return static_cast<AtspiAccessible*>(object); }
  gpointer object;
};

namespace {

template <class R, class F>
std::optional<R> read_element(const std::shared_ptr<Element::Held>& held, F read,
                              std::chrono::milliseconds wait = kElementWait) {
  if (!held) return std::nullopt;
  return Worker::get().call<R>(
      [held, read]() -> std::optional<R> {
        if (!Worker::get().ready()) return std::nullopt;
        return read(held->accessible());
      },
      wait);
}

// An element a job found, held; none for null.
std::optional<std::shared_ptr<Element::Held>> hold(AtspiAccessible* accessible) {
  if (!accessible) return std::nullopt;
  return std::make_shared<Element::Held>(accessible);
}

std::shared_ptr<Element> element_of(std::optional<std::shared_ptr<Element::Held>> held) {
  if (!held) return nullptr;
  return std::make_shared<Element>(std::move(*held));
}

}  // namespace

std::shared_ptr<Element> Element::application(std::int32_t pid) {
  if (pid <= 0) return nullptr;
  return element_of(Worker::get().call<std::shared_ptr<Held>>(
      [pid]() -> std::optional<std::shared_ptr<Held>> {
        if (!Worker::get().ready()) return std::nullopt;
        return hold(application_of(pid));
      },
      kApplicationWait));
}

std::shared_ptr<Element> Element::at_point(double x, double y) const {
  const auto px = static_cast<gint>(std::lround(x));
  const auto py = static_cast<gint>(std::lround(y));
  return element_of(read_element<std::shared_ptr<Held>>(
      held_, [px, py](AtspiAccessible* a) { return hold(deepest_at(a, px, py)); }));
}

std::shared_ptr<Element> Element::parent() const {
  return element_of(read_element<std::shared_ptr<Held>>(held_, [](AtspiAccessible* a) {
    GError* error = nullptr;
    AtspiAccessible* parent = atspi_accessible_get_parent(a, &error);
    if (!ok(error)) return std::optional<std::shared_ptr<Held>>();
    return hold(parent);
  }));
}

std::shared_ptr<Element> Element::window() const {
  return element_of(read_element<std::shared_ptr<Held>>(held_, [](AtspiAccessible* a) {
    AtspiAccessible* at = static_cast<AtspiAccessible*>(g_object_ref(a));
    for (std::size_t depth = 0; depth < kMaxParents; ++depth) {
      GError* error = nullptr;
      AtspiAccessible* parent = atspi_accessible_get_parent(at, &error);
      if (!ok(error) || !parent) break;
      const AtspiRole role = atspi_accessible_get_role(parent, &error);
      if (ok(error) && role == ATSPI_ROLE_APPLICATION) {
        g_object_unref(parent);
        return hold(at);
      }
      g_object_unref(at);
      at = parent;
    }
    g_object_unref(at);
    return std::optional<std::shared_ptr<Held>>();
  }));
}

std::optional<std::int32_t> Element::pid() const {
  return read_element<std::int32_t>(held_, [](AtspiAccessible* a) -> std::optional<std::int32_t> {
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(a, &error);
    if (!ok(error) || pid == 0) return std::nullopt;
    return static_cast<std::int32_t>(pid);
  });
}

std::optional<std::string> Element::role_name() const {
  return read_element<std::string>(held_, [](AtspiAccessible* a) {
    GError* error = nullptr;
    return owned_text(atspi_accessible_get_role_name(a, &error), error);
  });
}

std::optional<std::string> Element::localized_role_name() const {
  return read_element<std::string>(held_, [](AtspiAccessible* a) {
    GError* error = nullptr;
    return owned_text(atspi_accessible_get_localized_role_name(a, &error), error);
  });
}

std::optional<std::string> Element::name() const {
  return read_element<std::string>(held_, [](AtspiAccessible* a) { return name_of(a); });
}

std::optional<std::string> Element::description() const {
  return read_element<std::string>(held_, [](AtspiAccessible* a) {
    GError* error = nullptr;
    return owned_text(atspi_accessible_get_description(a, &error), error);
  });
}

std::optional<std::string> Element::value() const {
  return read_element<std::string>(held_, [](AtspiAccessible* a) -> std::optional<std::string> {
    GError* error = nullptr;
    if (AtspiValue* value = atspi_accessible_get_value_iface(a)) {
      std::optional<std::string> out = owned_text(atspi_value_get_text(value, &error), error);
      if (!out || out->empty()) {
        const gdouble current = atspi_value_get_current_value(value, &error);
        if (ok(error)) out = std::to_string(current);
      }
      g_object_unref(value);
      return out;
    }
    AtspiText* text = atspi_accessible_get_text_iface(a);
    if (!text) return std::nullopt;
    const gint count = atspi_text_get_character_count(text, &error);
    std::optional<std::string> out;
    if (ok(error) && count > 0) out = owned_text(atspi_text_get_text(text, 0, count, &error), error);
    g_object_unref(text);
    return out;
  });
}

std::optional<std::string> Element::attribute(std::string_view key) const {
  return read_element<std::string>(held_, [key = std::string(key)](AtspiAccessible* a) -> std::optional<std::string> {
    GError* error = nullptr;
    GHashTable* attributes = atspi_accessible_get_attributes(a, &error);
    if (!ok(error) || !attributes) return std::nullopt;
    std::optional<std::string> out;
    if (const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, key.c_str()))) out = value;
    g_hash_table_unref(attributes);
    return out;
  });
}

std::optional<std::string> Element::accessible_id() const {
  return read_element<std::string>(held_, [](AtspiAccessible* a) {
    GError* error = nullptr;
    return owned_text(atspi_accessible_get_accessible_id(a, &error), error);
  });
}

std::optional<std::string> Element::document_url() const {
  return read_element<std::string>(held_, [](AtspiAccessible* a) { return ::platform::atspi::document_url(a); });
}

std::optional<AppTree> application_tree(std::int32_t pid, std::size_t max_elements, std::size_t max_depth) {
  if (pid <= 0) return std::nullopt;
  return Worker::get().call<AppTree>(
      [pid, max_elements, max_depth]() -> std::optional<AppTree> {
        if (!Worker::get().ready()) return std::nullopt;
        AtspiAccessible* app = application_of(pid);
        if (!app) return std::nullopt;
        AppTree tree;
        auto windows = answering_children(app, 0);
        // The active window first: the one the user is looking at.
        std::stable_partition(windows.begin(), windows.end(),
                              [](AtspiAccessible* w) { return has_state(w, ATSPI_STATE_ACTIVE); });
        for (AtspiAccessible* window : windows) {
          tree.windows.push_back(read_window(window, max_elements, max_depth));
          g_object_unref(window);
        }
        AtspiAccessible* at = focused_element(app);
        for (std::size_t n = 0; at && n < kMaxParents; ++n) {
          FocusLink link;
          link.web_area = is_web_document(at);
          if (link.web_area) link.url = document_url(at);
          tree.focus_path.push_back(std::move(link));
          GError* error = nullptr;
          AtspiAccessible* parent = atspi_accessible_get_parent(at, &error);
          g_object_unref(at);
          at = ok(error) ? parent : nullptr;
          if (at == app) {
            g_object_unref(at);
            at = nullptr;
          }
        }
        if (at) g_object_unref(at);
        g_object_unref(app);
        return tree;
      },
      kTreeWait);
}

std::vector<std::string> accessible_windows(std::int32_t pid, std::size_t start) {
  if (pid <= 0) return {};
  auto names = Worker::get().call<std::vector<std::string>>([pid, start]() -> std::optional<std::vector<std::string>> {
    if (!Worker::get().ready()) return std::nullopt;
    AtspiAccessible* app = application_of(pid);
    if (!app) return std::nullopt;
    std::vector<std::string> out;
    for (AtspiAccessible* window : answering_children(app, start)) {
      out.push_back(name_of(window).value_or(""));
      g_object_unref(window);
    }
    g_object_unref(app);
    return out;
  });
  return names.value_or(std::vector<std::string>{});
}

std::unique_ptr<FocusedText> focused_text(std::int32_t pid) {
  if (pid <= 0) return nullptr;
  auto found = Worker::get().call<std::shared_ptr<Ref>>([pid]() -> std::optional<std::shared_ptr<Ref>> {
    if (!Worker::get().ready()) return std::nullopt;
    AtspiAccessible* app = application_of(pid);
    if (!app) return std::nullopt;
    AtspiText* text = focused_by_collection(app);
    if (!text) {
      int visited = 0;
      text = focused_by_walk(app, 0, visited);
    }
    g_object_unref(app);
    if (!text) return std::nullopt;
    return std::make_shared<Ref>(text);
  });
  if (!found) return nullptr;
  // Hand the reference over: the caller's handle now owns it.
  auto* text = static_cast<AtspiText*>((*found)->object);
  (*found)->object = nullptr;
  return std::make_unique<AtspiFocusedText>(text);
}

}  // namespace platform::atspi
