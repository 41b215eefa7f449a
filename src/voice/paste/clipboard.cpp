#include "paste/clipboard.hpp"

#include "base/log.hpp"

namespace tavrin::paste {
namespace {
constexpr const char* kTarget = "tavrin::paste";
}  // namespace

std::uint64_t Pasteboard::text_fetches() const {
  std::lock_guard lock(fetch_mutex_);
  return fetches_;
}

bool Pasteboard::wait_for_text_fetch(const base::Clock& clock, std::uint64_t seen,
                                     base::Clock::time_point deadline) const {
  std::unique_lock lock(fetch_mutex_);
  return clock.wait_until(lock, fetched_, deadline, [&] { return fetches_ > seen; });
}

void Pasteboard::note_text_fetch() {
  {
    std::lock_guard lock(fetch_mutex_);
    ++fetches_;
  }
  fetched_.notify_all();
}

bool is_text_type(std::string_view data_type) {
  for (std::string_view type : TEXT_TYPES) {
    if (type == data_type) return true;
  }
  return false;
}

base::Result<ClipboardSnapshot> snapshot_clipboard(Pasteboard& pasteboard) {
  const auto start = std::chrono::steady_clock::now();
  auto snapshot = BASE_TRY(pasteboard.read());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (took >= std::chrono::milliseconds(100)) {
    BASE_WARN(kTarget, "clipboard snapshot was slow",
              {"capture_ms", static_cast<std::uint64_t>(took.count())},
              {"item_count", snapshot.items.size()});
  }
  return snapshot;
}

base::Result<void> restore_clipboard(Pasteboard& pasteboard, const ClipboardSnapshot& snapshot) {
  auto put = pasteboard.put(snapshot);
  if (!put) return std::unexpected(std::move(put).error().context("could not restore the clipboard"));
  return {};
}

ClipboardItem transcript_item(std::string_view text, bool transient) {
  ClipboardItem item;
  if (transient) {
    item.formats.push_back({std::string(TRANSIENT_TYPE), {}, 0});
    item.formats.push_back({std::string(AUTO_GENERATED_TYPE), {}, 0});
  }
  for (std::string_view type : TEXT_TYPES) {
    item.formats.push_back({std::string(type), {text.begin(), text.end()}, 0});
  }
  return item;
}

base::Result<void> write_transcript(Pasteboard& pasteboard, std::string_view text, bool transient) {
  ClipboardSnapshot only;
  only.items.push_back(transcript_item(text, transient));
  auto written = pasteboard.put(only);
  if (!written) return std::unexpected(std::move(written).error().context("could not write the clipboard"));
  return {};
}

}  // namespace tavrin::paste
