#pragma once
// The body of `in_parallel` (declared in capture_core/session.hpp).

#include <base/thread.hpp>

namespace capture_core::session {

template <class Item, class Result>
std::vector<std::optional<Result>> in_parallel(std::vector<Item> items, const std::string& name,
                                               const std::function<Result(Item)>& operation) {
  std::vector<std::optional<Result>> results(items.size());
  if (items.size() < 2) {
    for (std::size_t i = 0; i < items.size(); ++i) results[i] = operation(std::move(items[i]));
    return results;
  }
  struct Slot {
    std::mutex mutex;
    std::optional<Item> item;
  };
  std::vector<Slot> slots(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) slots[i].item = std::move(items[i]);
  const auto take = [&slots](std::size_t i) {
    std::lock_guard lock(slots[i].mutex);
    std::optional<Item> item = std::move(slots[i].item);
    slots[i].item.reset();
    return item;
  };
  std::vector<std::optional<std::jthread>> threads(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto started = base::try_spawn(name, [&, i] {
      // An uncaught failure ends this item without a result, not the caller.
      try {
        if (auto item = take(i)) results[i] = operation(std::move(*item));
      } catch (...) {
      }
    });
    if (started) threads[i] = std::move(*started);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (threads[i]) {
      threads[i]->join();
    } else if (auto item = take(i)) {
      results[i] = operation(std::move(*item));
    }
  }
  return results;
}

}  // namespace capture_core::session
