#include "platform/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <expected>
#include <optional>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <cstdint>
#include <thread>

#include "base/fd.hpp"
#include "base/thread.hpp"
#include "platform/x11_connection.hpp"

namespace platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Larger targets go out incrementally (INCR), a chunk per property deletion.
constexpr std::size_t kChunk = 64 * 1024;

struct Atoms {
  Atom clipboard, targets, timestamp, multiple, incr, atom_pair, property, stamp, manager, save_targets;
  std::set<Atom> concealed;  // targets that mark an offer no clipboard manager may keep
  std::set<Atom> protocol;  // targets a reader never saves

  explicit Atoms(::Display* d) {
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    targets = XInternAtom(d, "TARGETS", False);
    timestamp = XInternAtom(d, "TIMESTAMP", False);
    multiple = XInternAtom(d, "MULTIPLE", False);
    incr = XInternAtom(d, "INCR", False);
    atom_pair = XInternAtom(d, "ATOM_PAIR", False);
    property = XInternAtom(d, "TAVRIN_CLIPBOARD", False);
    stamp = XInternAtom(d, "TAVRIN_STAMP", False);
    manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
    save_targets = XInternAtom(d, "SAVE_TARGETS", False);
    for (const char* name : {"x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType"}) {
      concealed.insert(XInternAtom(d, name, False));
    }
    for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE",
                             "INSERT_SELECTION", "INSERT_PROPERTY", "LENGTH", "CLIENT_WINDOW"}) {
      protocol.insert(XInternAtom(d, name, False));
    }
  }
};

// The server time of "now", from a zero-length property append on `window`.
Time server_time(::Display* d, Window window, Atom stamp) {
  XChangeProperty(d, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  XIfEvent(
      d, &e,
      [](::Display*, XEvent* ev, XPointer arg) -> Bool {
        return ev->type == PropertyNotify && ev->xproperty.atom == *reinterpret_cast<Atom*>(arg);
      },
      reinterpret_cast<XPointer>(&stamp));
  return e.xproperty.time;
}

std::vector<std::uint8_t> property_bytes(const unsigned char* data, unsigned long n, int format) {
  if (format == 32) {
    // Xlib hands 32-bit items over as longs.
    std::vector<std::uint8_t> out(n * 4);
    for (unsigned long i = 0; i < n; ++i) {
      const auto v = static_cast<std::uint32_t>(reinterpret_cast<const long*>(data)[i]);
      std::memcpy(out.data() + i * 4, &v, 4);
    }
    return out;
  }
  const std::size_t size = n * static_cast<std::size_t>(format / 8);
  return {data, data + size};
}

}  // namespace

struct Clipboard::State {
  DisplayPtr display;
  Window window = None;
  std::unique_ptr<Atoms> atoms;
  int xfixes_event = 0;
  base::Fd wake;
  std::atomic<bool> stop{false};
  std::atomic<bool> dead{false};
  std::atomic<bool> handed_over{false};  // the clipboard manager answered SAVE_TARGETS
  std::atomic<bool> keep_after_exit{false};
  std::mutex tasks_lock;
  std::deque<std::function<void()>> tasks;
  std::jthread thread;
  Served served_callback;
  // The windows `read` converts into right now: its requests are not another client's fetch.
  std::mutex readers_lock;
  std::set<Window> readers;

  // Touched on the owner thread only.
  std::int64_t count = 0;
  Time own_time = CurrentTime;
  std::vector<ClipboardTarget> served;
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string name;
    std::vector<std::uint8_t> data;
    std::size_t offset = 0;
    bool foreign = false;
  };
  std::vector<Transfer> transfers;

  ~State() {
    if (display && window != None) XDestroyWindow(display.get(), window);
  }

  template <class F>
  auto call(F f) -> std::optional<decltype(f())> {
    using R = decltype(f());
    if (dead.load()) return std::nullopt;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(tasks_lock);
      tasks.push_back([promise, f = std::move(f)]() mutable { promise->set_value(f()); });
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
    // A thread that ended (the server went away) never answers.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (dead.load()) return std::nullopt;
    }
    return future.get();
  }

  void drain_events() {
    ::Display* d = display.get();
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      handle(e);
    }
  }

  void run() {
    ::Display* d = display.get();
    while (!stop.load()) {
      drain_events();
      std::deque<std::function<void()>> now;
      {
        std::lock_guard lock(tasks_lock);
        now.swap(tasks);
      }
      for (auto& task : now) task();
      if (!now.empty() || XPending(d) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents & (POLLHUP | POLLERR)) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t value;
        [[maybe_unused]] auto n = ::read(wake.get(), &value, sizeof value);
      }
    }
    dead.store(true);
  }

  void handle(const XEvent& e) {
    ::Display* d = display.get();
    if (e.type == xfixes_event + XFixesSelectionNotify) {
      const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
      if (n.selection != atoms->clipboard) return;
      // This process's own ownership changes were counted when they were made.
      if (n.subtype == XFixesSetSelectionOwnerNotify && n.selection_timestamp == own_time &&
          (n.owner == window || n.owner == None)) {
        return;
      }
      ++count;
    } else if (e.type == SelectionNotify && e.xselection.selection == atoms->manager) {
      handed_over.store(true);
    } else if (e.type == SelectionClear && e.xselectionclear.selection == atoms->clipboard) {
      served.clear();
    } else if (e.type == SelectionRequest) {
      serve(e.xselectionrequest);
    } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
      for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->requestor != e.xproperty.window || it->property != e.xproperty.atom) continue;
        const std::size_t size = std::min(kChunk, it->data.size() - it->offset);
        XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace,
                        it->data.data() + it->offset, static_cast<int>(size));
        it->offset += size;
        // The zero-length chunk ends the transfer.
        if (size == 0) {
          if (it->foreign) report_served(it->name);
          transfers.erase(it);
        }
        XFlush(d);
        break;
      }
    }
  }

  bool is_reader(Window w) {
    std::lock_guard lock(readers_lock);
    return readers.contains(w);
  }

  void report_served(const std::string& name) {
    if (served_callback) served_callback(name);
  }

  void serve(const XSelectionRequestEvent& r) {
    ::Display* d = display.get();
    // Asked before the reply goes out: once it has, `read` may be done and have let its window go.
    const bool foreign = !is_reader(r.requestor);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = r.property == None ? r.target : r.property;
    const ClipboardTarget* found = nullptr;
    for (const auto& t : served) {
      if (XInternAtom(d, t.name.c_str(), False) == r.target) found = &t;
    }
    if (served.empty() || r.selection != atoms->clipboard) {
      reply.property = None;
    } else if (r.target == atoms->targets) {
      std::vector<long> list = {static_cast<long>(atoms->targets), static_cast<long>(atoms->timestamp)};
      for (const auto& t : served) list.push_back(static_cast<long>(XInternAtom(d, t.name.c_str(), False)));
      XChangeProperty(d, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    } else if (r.target == atoms->timestamp) {
      long t = static_cast<long>(own_time);
      XChangeProperty(d, r.requestor, reply.property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&t), 1);
    } else if (found && found->data.size() > kChunk) {
      XSelectInput(d, r.requestor, PropertyChangeMask);
      long size = static_cast<long>(found->data.size());
      XChangeProperty(d, r.requestor, reply.property, atoms->incr, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
      transfers.push_back(
          {r.requestor, reply.property, r.target, found->name, found->data, 0, foreign});
    } else if (found) {
      XChangeProperty(d, r.requestor, reply.property, r.target, 8, PropModeReplace,
                      found->data.data(), static_cast<int>(found->data.size()));
    } else {
      reply.property = None;
    }
    XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
    if (found && foreign && found->data.size() <= kChunk) report_served(found->name);
  }
};

Clipboard::Clipboard(std::unique_ptr<State> state) : state_(std::move(state)) {}

Clipboard::~Clipboard() {
  hand_over();
  // The owner thread marks the connection dead whenever it ends; only one that lived until now
  // can go on serving.
  const bool connected = !state_->dead.load();
  state_->stop.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(state_->wake.get(), &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
  if (connected && state_->keep_after_exit.load() && !state_->handed_over.load()) serve_in_background();
}

void Clipboard::keep_after_exit() { state_->keep_after_exit.store(true); }

// The owner thread has ended, so this thread alone uses the connection. A child process takes
// the connection and the window over and serves the offer until another client takes the
// clipboard or the server goes; this process leaves both to it.
void Clipboard::serve_in_background() {
  State* s = state_.get();
  ::Display* d = s->display.get();
  if (s->served.empty() || XGetSelectionOwner(d, s->atoms->clipboard) != s->window) return;
  for (const auto& t : s->served)
    if (s->atoms->concealed.contains(XInternAtom(d, t.name.c_str(), False))) return;
  XSync(d, False);
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    // Nothing that waits for this process's output or its end may wait for the child.
    setsid();
    if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
      for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
      if (null > 2) ::close(null);
    }
    s->served_callback = nullptr;
    while (!s->served.empty()) {
      s->drain_events();
      if (s->served.empty()) break;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (poll(&p, 1, -1) < 0) continue;
      if (p.revents & (POLLHUP | POLLERR)) break;
    }
    _exit(0);
  }
  (void)s->display.release();
  s->window = None;
}

base::Result<std::shared_ptr<Clipboard>> Clipboard::open(Served served) {
  auto display = open_display();
  if (!display) {
    return std::unexpected(base::Report("could not open the clipboard").caused_by(display.error().message()));
  }
  ::Display* d = display->get();
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) {
    return std::unexpected(base::Report("could not open the clipboard").caused_by("the X server has no XFIXES extension"));
  }
  auto state = std::make_unique<State>();
  state->atoms = std::make_unique<Atoms>(d);
  state->xfixes_event = event_base;
  state->served_callback = std::move(served);
  state->window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, state->window, PropertyChangeMask);
  XFixesSelectSelectionInput(d, state->window, state->atoms->clipboard,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(d, False);
  state->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  state->display = std::move(*display);
  State* raw = state.get();
  state->thread = base::spawn("x11-clipboard", [raw] { raw->run(); });
  return std::shared_ptr<Clipboard>(new Clipboard(std::move(state)));
}

// X11 drops a selection with its owner: what this process still serves goes to a running
// clipboard manager (ICCCM's SAVE_TARGETS), which serves it from then on. The owner thread keeps
// answering the manager's requests until it says it is done, for at most a second.
void Clipboard::hand_over() {
  State* s = state_.get();
  const auto asked = s->call([s] {
    ::Display* d = s->display.get();
    if (s->served.empty() || XGetSelectionOwner(d, s->atoms->clipboard) != s->window) return false;
    if (XGetSelectionOwner(d, s->atoms->manager) == None) return false;
    for (const auto& t : s->served)
      if (s->atoms->concealed.contains(XInternAtom(d, t.name.c_str(), False))) return false;
    XConvertSelection(d, s->atoms->manager, s->atoms->save_targets, None, s->window, CurrentTime);
    XFlush(d);
    return true;
  });
  if (!asked || !*asked) return;
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (!s->handed_over.load() && !s->dead.load() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::int64_t Clipboard::change_count() {
  State* s = state_.get();
  auto count = s->call([s] {
    XSync(s->display.get(), False);
    s->drain_events();
    return s->count;
  });
  return count.value_or(-1);
}

base::Result<void> Clipboard::own(std::vector<ClipboardTarget> targets) {
  State* s = state_.get();
  auto result = s->call([s, targets = std::move(targets)]() mutable -> std::optional<std::string> {
    ::Display* d = s->display.get();
    const Time now = server_time(d, s->window, s->atoms->stamp);
    s->own_time = now;
    s->transfers.clear();
    ++s->count;
    if (targets.empty()) {
      s->served.clear();
      XSetSelectionOwner(d, s->atoms->clipboard, None, now);
      XSync(d, False);
      return std::nullopt;
    }
    XSetSelectionOwner(d, s->atoms->clipboard, s->window, now);
    if (XGetSelectionOwner(d, s->atoms->clipboard) != s->window) {
      s->served.clear();
      return std::string("the X server did not hand the clipboard over");
    }
    s->served = std::move(targets);
    return std::nullopt;
  });
  if (!result) return std::unexpected(base::Report("the X server went away"));
  if (*result) return std::unexpected(base::Report(**result));
  return {};
}

base::Result<ClipboardContent> Clipboard::read(ReadLimits limits) { return read_some(limits, nullptr); }

base::Result<ClipboardContent> Clipboard::read_targets(const std::vector<Wanted>& wanted, ReadLimits limits) {
  return read_some(limits, &wanted);
}

base::Result<ClipboardContent> Clipboard::read_some(ReadLimits limits, const std::vector<Wanted>* wanted) {
  auto opened = open_display();
  if (!opened) {
    return std::unexpected(base::Report("could not open the clipboard").caused_by(opened.error().message()));
  }
  ::Display* d = opened->get();
  const Atoms atoms(d);
  ClipboardContent content;
  if (XGetSelectionOwner(d, atoms.clipboard) == None) return content;
  content.owned = true;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  State* s = state_.get();
  {
    std::lock_guard lock(s->readers_lock);
    s->readers.insert(w);
  }
  struct Destroy {
    ::Display* d;
    Window w;
    State* s;
    ~Destroy() {
      XDestroyWindow(d, w);
      std::lock_guard lock(s->readers_lock);
      s->readers.erase(w);
    }
  } destroy{d, w, s};
  const auto all_end = Clock::now() + limits.total;

  // Waits for an event that `match` accepts, until the earlier of the two deadlines.
  auto wait = [&](Clock::time_point target_end, auto match, XEvent& out) -> int {
    for (;;) {
      while (XPending(d) > 0) {
        XNextEvent(d, &out);
        if (match(out)) return 0;
      }
      const auto now = Clock::now();
      const auto end = std::min(target_end, all_end);
      if (now >= end) return target_end <= all_end ? 1 : 2;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
      if (poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & (POLLHUP | POLLERR))) return 2;
    }
  };
  auto late = [&](int why) {
    return base::Report(why == 1 ? "the clipboard owner did not answer within " +
                                       std::to_string(limits.per_target.count()) + " ms"
                                 : "the clipboard owner did not answer within " +
                                       std::to_string(limits.total.count()) + " ms in all");
  };

  // One conversion: the bytes, none when the owner refused, or the deadline that passed.
  // Past `cap` bytes the conversion fails with 3; the owner's further chunks go to a window that
  // is about to go.
  auto convert = [&](Atom target, std::size_t cap = SIZE_MAX) -> std::expected<std::optional<std::vector<std::uint8_t>>, int> {
    const auto target_end = Clock::now() + limits.per_target;
    XDeleteProperty(d, w, atoms.property);
    XConvertSelection(d, atoms.clipboard, target, atoms.property, w, CurrentTime);
    XFlush(d);
    XEvent e;
    if (int why = wait(target_end, [&](const XEvent& ev) {
          // A late answer for a target given up before is not this one's.
          return ev.type == SelectionNotify && ev.xselection.requestor == w && ev.xselection.target == target;
        }, e)) {
      return std::unexpected(why);
    }
    if (e.xselection.property == None) return std::optional<std::vector<std::uint8_t>>();
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, atoms.property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                       &n, &after, &data);
    std::vector<std::uint8_t> bytes;
    const bool incremental = type == atoms.incr;
    if (data && !incremental) bytes = property_bytes(data, n, format);
    if (data) XFree(data);
    if (type == None) return std::optional<std::vector<std::uint8_t>>();
    if (bytes.size() > cap) return std::unexpected(3);
    while (incremental) {
      // Each chunk is a new value of the property; a zero-length one ends the transfer.
      if (int why = wait(target_end, [&](const XEvent& ev) {
            return ev.type == PropertyNotify && ev.xproperty.window == w &&
                   ev.xproperty.atom == atoms.property && ev.xproperty.state == PropertyNewValue;
          }, e)) {
        return std::unexpected(why);
      }
      XGetWindowProperty(d, w, atoms.property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                         &format, &n, &after, &data);
      const bool last = n == 0;
      if (data) {
        auto chunk = property_bytes(data, n, format);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        XFree(data);
      }
      if (bytes.size() > cap) return std::unexpected(3);
      if (last) break;
    }
    return std::optional(std::move(bytes));
  };

  auto listed = convert(atoms.targets);
  if (!listed) return std::unexpected(base::Report("could not list clipboard formats").caused_by(late(listed.error()).message()));
  if (!*listed) {
    content.withheld = true;
    return content;
  }
  std::vector<Atom> offered;
  for (std::size_t i = 0; i + 4 <= (*listed)->size(); i += 4) {
    std::uint32_t v;
    std::memcpy(&v, (*listed)->data() + i, 4);
    const Atom atom = v;
    if (!atoms.protocol.contains(atom) && std::find(offered.begin(), offered.end(), atom) == offered.end()) {
      offered.push_back(atom);
    }
  }
  for (Atom atom : offered) {
    char* raw = XGetAtomName(d, atom);
    if (!raw) continue;
    std::string name = raw;
    XFree(raw);
    if (wanted) {
      const auto want = std::find_if(wanted->begin(), wanted->end(), [&](const Wanted& x) { return x.name == name; });
      if (want == wanted->end()) continue;
      auto got = convert(atom, want->cap);
      if (got && *got) {
        content.targets.push_back({std::move(name), std::move(**got)});
      } else {
        content.refused.push_back(std::move(name));
      }
      continue;
    }
    auto got = convert(atom);
    if (!got) {
      return std::unexpected(base::Report("could not preserve clipboard format")
                                 .caused_by(name + ": " + late(got.error()).message()));
    }
    if (!*got) {
      content.refused.push_back(std::move(name));
    } else {
      content.targets.push_back({std::move(name), std::move(**got)});
    }
  }
  return content;
}

}  // namespace platform::x11
