#include "kivra/runtime/nodes/key_index.hpp"

#include <algorithm>

#include "kivra/flight/selects.hpp"
#include "kivra/text/hash.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra::runtime::key_index {

namespace {

constexpr std::uint32_t none = types::none_position;
// Up to this many candidates an insertion sort beats the library sort.
constexpr std::size_t insertion_sort_limit = 20;

// Never 0, the hash of a free slot.
std::uint64_t hash_of(std::string_view text) { return text::hash::run_hash(text) | 1U; }

std::string_view path_of(const types::Node& node) {
  return node.path ? std::string_view(*node.path) : std::string_view();
}

// Calls `visit` with the query and every suffix after a '/', left to right, until it answers true.
template <class F>
bool each_candidate(std::string_view query, F&& visit) {
  if (visit(query)) return true;
  for (std::size_t slash = query.find('/'); slash != std::string_view::npos; slash = query.find('/', slash + 1)) {
    if (visit(query.substr(slash + 1))) return true;
  }
  return false;
}

}  // namespace

void HeadMap::clear() {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  size_ = 0;
}

const std::uint32_t* HeadMap::find(std::uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots_[i].hash == hash) return &slots_[i].value;
    if (slots_[i].hash == 0) return nullptr;
  }
}

std::pair<std::uint32_t*, bool> HeadMap::try_emplace(std::uint64_t hash, std::uint32_t value) {
  // At most half full, so that probes stay short and a free slot always ends them.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots_[i].hash == hash) return {&slots_[i].value, false};
    if (slots_[i].hash == 0) {
      slots_[i] = Slot{hash, value};
      ++size_;
      return {&slots_[i].value, true};
    }
  }
}

void HeadMap::grow() {
  std::vector<Slot> old(std::max<std::size_t>(slots_.size() * 2, 64));
  old.swap(slots_);
  size_ = 0;
  for (const Slot& slot : old) {
    if (slot.hash != 0) try_emplace(slot.hash, slot.value);
  }
}

bool answers(const types::Node& node, std::string_view query) {
  if (!node.key) return false;
  return flight::selects(query, path_of(node), std::string_view(*node.key));
}

std::unique_ptr<KeyIndex> KeyIndex::of(std::span<const types::Node> nodes) {
  auto index = std::make_unique<KeyIndex>();
  index->build(nodes);
  return index;
}

void KeyIndex::build(std::span<const types::Node> nodes) {
  built = false;
  key_heads.clear();
  mark_heads.clear();
  next_with_key.assign(nodes.size(), none);
  mark_links.clear();
  // Backwards, so that each chain's head is its lowest position and the chain ascends.
  for (std::size_t i = nodes.size(); i-- > 0;) {
    const types::Node& node = nodes[i];
    const auto p = static_cast<std::uint32_t>(i);
    if (node.key) {
      const auto [head, fresh] = key_heads.try_emplace(hash_of(*node.key), p);
      if (!fresh) next_with_key[i] = std::exchange(*head, p);
    }
    // A text's marks are its named highlights.
    if (!node.text || !node.text->extras) continue;
    for (const text::span::TextHighlight& mark : node.text->extras->highlights) {
      if (!mark.name) continue;
      std::uint32_t& head = *mark_heads.try_emplace(hash_of(*mark.name), none).first;
      // A node that carries one name twice is in that name's chain once.
      if (head != none && mark_links[head].node == p) continue;
      mark_links.push_back(Link{p, head});
      head = static_cast<std::uint32_t>(mark_links.size() - 1);
    }
  }
}

void KeyIndex::prepare(std::span<const types::Node> nodes, std::uint64_t generation, std::size_t lookups) {
  const ArenaIdentity announced{generation, nodes.size(), nodes.data()};
  const bool current = built && built_for == announced;
  if (!current && (lookups > scan_lookups || last_announced == announced)) {
    build(nodes);
    built = true;
    built_for = announced;
  }
  last_announced = announced;
}

std::optional<std::uint32_t> KeyIndex::first(std::span<const types::Node> nodes, std::string_view query) const {
  std::uint32_t best = none;
  each_candidate(query, [&](std::string_view candidate) {
    const std::uint32_t* head = key_heads.find(hash_of(candidate));
    if (head == nullptr) return false;
    // Chains ascend, so nothing past the best answer so far can improve on it.
    for (std::uint32_t at = *head; at != none && at < best; at = next_with_key[at]) {
      if (answers(nodes[at], query)) {
        best = at;
        break;
      }
    }
    return false;
  });
  if (best == none) return std::nullopt;
  return best;
}

std::vector<std::uint32_t> KeyIndex::marked(std::string_view name) const {
  std::vector<std::uint32_t> out;
  each_candidate(name, [&](std::string_view candidate) {
    const std::uint32_t* head = mark_heads.find(hash_of(candidate));
    if (head == nullptr) return false;
    for (std::uint32_t link = *head; link != none; link = mark_links[link].next) out.push_back(mark_links[link].node);
    return false;
  });
  if (out.size() > 1) {
    if (out.size() <= insertion_sort_limit) {
      for (std::size_t i = 1; i < out.size(); ++i) {
        for (std::size_t j = i; j > 0 && out[j - 1] > out[j]; --j) std::swap(out[j - 1], out[j]);
      }
    } else {
      std::sort(out.begin(), out.end());
    }
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

std::optional<std::uint32_t> scan_first(std::span<const types::Node> nodes, std::string_view query) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const types::Node& node = nodes[i];
    if (!node.key) continue;
    const std::string_view key = *node.key;
    const bool candidate = each_candidate(query, [key](std::string_view c) { return c == key; });
    if (candidate && answers(node, query)) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

bool has_mark(const types::Node& node, std::string_view name) {
  if (!node.text || !node.text->extras) return false;
  for (const text::span::TextHighlight& mark : node.text->extras->highlights) {
    if (mark.name && each_candidate(name, [&](std::string_view c) { return c == *mark.name; })) return true;
  }
  return false;
}

bool keyed_path_equal(std::string_view a, std::string_view b) {
  // The next segment at or after `from` that is empty or not an index segment; npos past the end.
  const auto next = [](std::string_view text, std::size_t& from, std::string_view& segment) {
    while (from <= text.size()) {
      const std::size_t end = std::min(text.find('/', from), text.size());
      segment = text.substr(from, end - from);
      from = end + 1;
      if (segment.empty() || segment.front() != '#') return true;
    }
    return false;
  };
  std::size_t ia = 0;
  std::size_t ib = 0;
  while (true) {
    std::string_view sa;
    std::string_view sb;
    const bool more_a = next(a, ia, sa);
    const bool more_b = next(b, ib, sb);
    if (more_a != more_b) return false;
    if (!more_a) return true;
    if (sa != sb) return false;
  }
}

}  // namespace kivra::runtime::key_index

namespace kivra::runtime::reveal {

std::string list_row_key(std::string_view list_path, std::string_view row) {
  std::string out;
  std::size_t start = 0;
  while (start <= list_path.size()) {
    const std::size_t end = std::min(list_path.find('/', start), list_path.size());
    const std::string_view segment = list_path.substr(start, end - start);
    if (!segment.empty() && segment.front() != '#') {
      if (!out.empty()) out.push_back('/');
      out.append(segment);
    }
    start = end + 1;
  }
  if (!out.empty()) out.push_back('/');
  out.append(row);
  return out;
}

}  // namespace kivra::runtime::reveal
