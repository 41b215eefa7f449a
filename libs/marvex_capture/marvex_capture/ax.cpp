#include "marvex_capture/ax.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "marvex_capture/log.hpp"

namespace marvex_capture::ax {

std::optional<std::string> clip(std::string_view text, std::size_t limit) {
  namespace unicode = base::unicode;
  std::string joined;
  for (std::string_view piece : unicode::split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (joined.empty()) return std::nullopt;
  if (limit == 0 || unicode::char_count(joined) <= limit) return joined;
  std::string cut(unicode::trim(unicode::first_chars(joined, limit - 1)));
  return cut + "…";
}

std::optional<std::string> Hit::label_text() const {
  std::string out;
  const auto add = [&](const std::string& piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };
  if (label) add("“" + *label + "”");
  if (identifier) add("#" + *identifier);
  if (document) add("in " + *document);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> Hit::on_text() const {
  auto text = label_text();
  if (!text) return std::nullopt;
  return kind + " " + *text;
}

std::shared_ptr<Prober> Prober::start_with_capacity(Lookup lookup, std::size_t capacity) {
  auto [sender, receiver] = base::channel<Item>(capacity);
  auto shared = std::make_shared<Shared>();
  auto worker = base::try_spawn("marvex-ax", [receiver = std::move(receiver), shared, lookup]() mutable {
    while (auto item = receiver.recv()) {
      if (item->generation == shared->generation.load(std::memory_order_acquire)) {
        if (auto hit = lookup(item->x, item->y)) {
          std::lock_guard guard(shared->results_lock);
          shared->results.insert_or_assign(item->target, std::move(*hit));
        }
      }
      shared->pending.fetch_sub(1);
    }
  });
  // The worker lives as long as the process; a worker that could not start leaves the queue to
  // fill up, after which probes are refused.
  if (worker) worker->detach();
  return std::shared_ptr<Prober>(new Prober(std::move(sender), std::move(shared)));
}

void Prober::begin() {
  shared_->generation.fetch_add(1);
  shared_->dropped.store(0);
  std::lock_guard guard(shared_->results_lock);
  shared_->results.clear();
}

void Prober::probe(Target target, double x, double y) {
  shared_->pending.fetch_add(1);
  const auto generation = shared_->generation.load(std::memory_order_acquire);
  if (!sender_.try_send(Item{target, generation, x, y})) {
    shared_->pending.fetch_sub(1);
    if (shared_->dropped.fetch_add(1) == 0) log::emit("ax: lookup queue full, dropping probe");
  }
}

Results Prober::finish() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (shared_->pending.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard guard(shared_->results_lock);
  return std::exchange(shared_->results, {});
}

namespace {

std::mutex process_lookup_lock;
Lookup process_lookup;

}  // namespace

void set_process_lookup(Lookup lookup) {
  std::lock_guard guard(process_lookup_lock);
  process_lookup = std::move(lookup);
}

Prober& process_prober() {
  static const std::shared_ptr<Prober> prober = Prober::start_with_capacity(
      [](double x, double y) -> std::optional<Hit> {
        Lookup lookup;
        {
          std::lock_guard guard(process_lookup_lock);
          lookup = process_lookup;
        }
        return lookup ? lookup(x, y) : hit_test(x, y);
      },
      64);
  return *prober;
}

std::optional<std::pair<double, double>> stroke_probe_point(const std::vector<std::int32_t>& points, double x,
                                                            double y, double width, double height) {
  if (points.size() < 3) return std::nullopt;
  float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
    const float px = static_cast<float>(points[i]) / 10000.0f;
    const float py = static_cast<float>(points[i + 1]) / 10000.0f;
    min_x = std::fmin(min_x, px), max_x = std::fmax(max_x, px);
    min_y = std::fmin(min_y, py), max_y = std::fmax(max_y, py);
  }
  const double px = x + width * (static_cast<double>(min_x) + max_x) / 2;
  const double h = height * (static_cast<double>(max_y) - min_y);
  const double w = width * (static_cast<double>(max_x) - min_x);
  // A flat line such as an underline marks what lies just above it.
  if (w > 3 * h && h < 24) return std::pair{px, y + height * min_y - 8};
  return std::pair{px, y + height * min_y + h / 2};
}

void apply(const Results& results, std::vector<model::InteractionEvent>& events, std::vector<model::Stroke>& strokes) {
  const auto find = [&](Target::Kind kind, std::uint64_t t) -> const Hit* {
    const auto it = results.find(Target{kind, t});
    return it == results.end() ? nullptr : &it->second;
  };
  for (auto& event : events) {
    if (auto* click = std::get_if<model::event::Click>(&event)) {
      if (const Hit* hit = find(Target::Kind::Event, click->t)) {
        click->role = hit->kind;
        if (auto text = hit->label_text()) click->label = std::move(text);
      }
    } else if (auto* drag = std::get_if<model::event::Drag>(&event)) {
      if (const Hit* hit = find(Target::Kind::Event, drag->t)) {
        if (auto text = hit->on_text()) drag->label = std::move(text);
      }
    }
  }
  for (auto& stroke : strokes) {
    if (stroke.laser || stroke.on) continue;
    if (const Hit* hit = find(Target::Kind::Stroke, stroke.t0)) {
      if (auto text = hit->on_text()) stroke.on = std::move(text);
    }
  }
}

}  // namespace marvex_capture::ax
