#include "kivra/clipboard/client.hpp"

#include "base/unicode_text.hpp"
#include "kivra/edit/html.hpp"
#include "kivra/edit/text_edit.hpp"

namespace kivra::clipboard {

void Notifier::report() const {
  if (changed) changed->store(true);
  if (wake && *wake) (*wake)();
}

WriteState Slot::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
void Slot::set(WriteState state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}
bool Slot::settle_pending(WriteState state) {
  std::lock_guard lock(mutex_);
  if (state_.kind != WriteState::Kind::Pending) return false;
  state_ = std::move(state);
  return true;
}
std::optional<Destination> Slot::destination() const {
  std::lock_guard lock(mutex_);
  return destination_;
}

Unwritten::~Unwritten() {
  if (!slot) return;
  slot->settle_pending({slot->cancelled.load() ? WriteState::Kind::Cleared : WriteState::Kind::Replaced, {}});
}

std::pair<ClipboardWrite, std::shared_ptr<Slot>> ClipboardWrite::tracked(
    ClipboardContent content, std::optional<std::chrono::steady_clock::duration> clear_after) {
  auto slot = std::make_shared<Slot>();
  ClipboardWrite write{std::move(content), clear_after, std::make_shared<Unwritten>(slot)};
  return {std::move(write), std::move(slot)};
}

std::shared_ptr<Slot> ClipboardWrite::slot() const { return unwritten ? unwritten->slot : nullptr; }

void ClipboardWrite::bind(Destination destination) {
  const auto s = slot();
  if (!s) return;
  std::lock_guard lock(s->mutex_);
  if (!s->destination_) s->destination_ = std::move(destination);
}

void Tracker::settle(WriteState state) {
  if (!armed) return;
  ArmedWrite taken = std::move(*armed);
  armed.reset();
  if (taken.slot) taken.slot->set(std::move(state));
  if (taken.notifier) taken.notifier->report();
}

std::vector<Pill> eligible_pills(std::string_view html) {
  std::vector<Pill> pills;
  if (html.find("<span data-pill=") == std::string_view::npos) return pills;
  const edit::TextEdit parsed = edit::html::parse_html(html);
  const std::string_view text = parsed.text();
  const auto boundary = [&](std::size_t at) { return at >= text.size() || base::unicode::is_char_boundary(text, at); };
  for (const edit::model::MarkRange& range : parsed.marks()) {
    if (range.mark.tag != edit::model::Mark::Pill) continue;
    if (!(range.start < range.end && range.end <= text.size()) || !boundary(range.start) || !boundary(range.end)) continue;
    if (text.substr(range.start, range.end - range.start).find('\n') != std::string_view::npos) continue;
    pills.push_back(Pill{range.start, range.end, range.mark.value});
  }
  return pills;
}

void Tracker::remember_pills(const ClipboardContent& written, bool expiring, std::uint64_t stamp) {
  pill_memory.reset();
  if (expiring || !written.html) return;
  std::vector<Pill> pills = eligible_pills(written.html->view());
  if (pills.empty()) return;
  pill_memory = PillMemory{stamp, std::move(pills), hash(written.text.view()), *written.html};
}

void Tracker::forget_stale_pills(std::uint64_t stamp) {
  if (pill_memory && pill_memory->stamp != stamp) pill_memory.reset();
}

void Tracker::mark_own(ClipboardContent& content, std::uint64_t stamp) const {
  if (!pill_memory || pill_memory->stamp != stamp || !content.html) return;
  if (hash(content.text.view()) != pill_memory->text_hash) return;
  if (eligible_pills(content.html->view()) != pill_memory->pills) return;
  content.html = pill_memory->html;
  content.own = true;
}

namespace {

bool empty_in_every_part(const ClipboardContent& c) {
  return c.text.empty() && c.files.empty() && !c.html && !c.rtf && !c.image;
}

std::optional<base::Clock::time_point> deadline_after(base::Clock::time_point now, base::Clock::duration after) {
  if (after > base::Clock::time_point::max() - now) return std::nullopt;
  return now + after;
}

}  // namespace

struct MemoryClipboard::Memory {
  explicit Memory(std::shared_ptr<const base::Clock> clock) : clock(std::move(clock)) {}
  std::shared_ptr<const base::Clock> clock;
  // Requests come from every window's thread; poisoning is no concern of a plain mutex.
  mutable std::mutex mutex;
  Tracker tracker;
  std::optional<ClipboardContent> content;
  std::optional<std::string> fail;
  std::uint64_t generation = 0;

  // Whether the memory still holds the armed write, as the system clipboard would be asked.
  bool holds_armed() const {
    const ArmedWrite& armed = *tracker.armed;
    return generation == armed.stamp && content && (!content->text.empty() || empty_in_every_part(*content)) &&
           tracker.hash(content->text.view()) == armed.text_hash;
  }

  void withdraw(const std::shared_ptr<Slot>& filter) {
    if (!tracker.armed || (filter && tracker.armed->slot != filter)) return;
    if (holds_armed()) {
      content.reset();
      ++generation;
      tracker.settle({WriteState::Kind::Cleared, {}});
    } else {
      tracker.settle({WriteState::Kind::Replaced, {}});
    }
  }

  void refresh() {
    tracker.forget_stale_pills(generation);
    if (!tracker.armed) return;
    if (tracker.armed->deadline && clock->now() >= *tracker.armed->deadline) {
      withdraw(nullptr);
    } else if (tracker.armed->stamp != generation) {
      tracker.settle({WriteState::Kind::Replaced, {}});
    }
  }

  void write(WriteRequest request) {
    ClipboardWrite& w = request.write;
    const std::shared_ptr<Slot> slot = w.slot();
    if (!slot) request.notifier.reset();  // an untracked write is never reported
    if (slot && slot->cancelled.load()) return;
    if (fail) {
      if (slot) slot->set({WriteState::Kind::Failed, *fail});
      if (request.notifier) request.notifier->report();
      return;
    }
    content = w.content;
    ++generation;
    tracker.settle({WriteState::Kind::Replaced, {}});
    tracker.remember_pills(w.content, w.clear_after.has_value(), generation);
    if (!w.clear_after) return;
    if (slot) slot->set({WriteState::Kind::Written, {}});
    tracker.armed = ArmedWrite{generation, deadline_after(clock->now(), *w.clear_after), slot, request.notifier,
                               tracker.hash(w.content.text.view())};
    if (request.notifier) request.notifier->report();
    if (slot && slot->cancelled.load()) withdraw(slot);
  }

  std::optional<Answer> answer(const ReadRequest& request) const {
    const auto* paste = std::get_if<PasteRead>(&request);
    if (!content) {
      if (paste) return std::nullopt;
      return Answer{ClipboardContent{}, request};
    }
    ClipboardContent result;
    if (paste && paste->accepts == 0) {
      if (content->text.empty() && !empty_in_every_part(*content)) return std::nullopt;
      result.text = content->text;
    } else if (paste && paste->accepts == 1) {
      result = *content;
      result.files.clear();
      result.image.reset();
      const bool had_more = !content->files.empty() || content->image;
      if (had_more && result.text.empty() && !result.html && !result.rtf) return std::nullopt;
    } else {
      result = *content;
    }
    result.own = false;
    // The own-copy test reads the markup as it was found; the sanitizer would drop its pills.
    ClipboardContent found = result;
    result = std::move(result).untrusted();
    tracker.mark_own(found, generation);
    if (found.own) {
      result.html = std::move(found.html);
      result.own = true;
    }
    return Answer{std::move(result), request};
  }
};

MemoryClipboard::MemoryClipboard(std::shared_ptr<const base::Clock> clock)
    : memory_(std::make_shared<Memory>(std::move(clock))) {}

void MemoryClipboard::handle(Request request) const {
  std::lock_guard lock(memory_->mutex);
  memory_->refresh();
  if (auto* write = std::get_if<WriteRequest>(&request)) {
    memory_->write(std::move(*write));
  } else if (auto* clear = std::get_if<ClearRequest>(&request)) {
    memory_->withdraw(clear->slot);
  } else if (auto* read = std::get_if<ReadWork>(&request)) {
    auto answer = memory_->answer(read->request);
    if (answer && read->reply.send(std::move(*answer)) && read->wake && *read->wake) (*read->wake)();
  }
}

std::optional<Answer> MemoryClipboard::answer(const ReadRequest& request) const {
  std::lock_guard lock(memory_->mutex);
  memory_->refresh();
  return memory_->answer(request);
}

void MemoryClipboard::set_fail(std::optional<std::string> message) const {
  std::lock_guard lock(memory_->mutex);
  memory_->fail = std::move(message);
}

std::optional<ClipboardContent> MemoryClipboard::content() const {
  std::lock_guard lock(memory_->mutex);
  memory_->refresh();
  return memory_->content;
}

void MemoryClipboard::replace_from_outside(ClipboardContent content) const {
  std::lock_guard lock(memory_->mutex);
  memory_->content = std::move(content);
  ++memory_->generation;
}

std::uint64_t MemoryClipboard::generation() const {
  std::lock_guard lock(memory_->mutex);
  return memory_->generation;
}

Client::Client() : Client(base::unbounded_channel<Answer>()) {}

Client::Client(std::pair<base::Sender<Answer>, base::Receiver<Answer>> channel)
    : replies(std::move(channel.first)),
      answers(std::move(channel.second)),
      wake(std::make_shared<const std::function<void()>>([] {})),
      changed(std::make_shared<std::atomic<bool>>(false)) {}

void Client::connect(std::function<void()> wake_function) {
  wake = std::make_shared<const std::function<void()>>(std::move(wake_function));
}

}  // namespace kivra::clipboard
