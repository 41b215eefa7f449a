#include "kivra/runtime/nodes/flatten.hpp"

#include <algorithm>

#include "kivra/el/focus.hpp"

namespace kivra::runtime::flatten {

std::string node_path(std::string_view parent, const std::optional<std::string>& key, std::size_t index) {
  std::string out;
  out.reserve(parent.size() + 1 + (key ? key->size() : 21));
  out.append(parent);
  if (!parent.empty()) out.push_back('/');
  if (key) {
    out.append(*key);
  } else {
    out.push_back('#');
    out.append(std::to_string(index));
  }
  return out;
}

bool in_scope(std::string_view path, std::optional<std::string_view> scope) {
  if (!scope) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == *scope) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

const std::string empty_path_text;

const Rc<const std::string>& empty_path() {
  // A pointer that owns nothing: a commit leaves it in every slot it takes a path from, and a
  // copy that counts no references costs no atomic operation per slot.
  static const Rc<const std::string> empty(Rc<const std::string>{}, &empty_path_text);
  return empty;
}

bool takeable(const types::Node& old) {
  if (old.leaving) return false;
  if (old.cold && old.cold->text_input) return false;
  return !old.focus || !old.focus->return_target;
}

namespace {
bool flatten_matches(const types::Node& old, const std::string& path) {
  return !path.empty() && old.path && *old.path == path && takeable(old);
}

Rc<const std::string> take_path(types::Node& old) {
  Rc<const std::string> taken = std::move(old.path);
  old.path = empty_path();
  return taken;
}
}  // namespace

std::pair<Rc<const std::string>, types::NodeId> assign_identity(const std::string& path, std::uint32_t position,
                                                                 FlattenCtx& ctx) {
  std::vector<types::Node>& old = *ctx.old_nodes;
  const std::size_t n = std::min(old.size(), ctx.matchable);
  if (ctx.old_usable && ctx.cursor < n && flatten_matches(old[ctx.cursor], path)) {
    const auto at = static_cast<std::uint32_t>(ctx.cursor);
    ctx.pairs.emplace_back(at, position);
    ++ctx.cursor;
    return {take_path(old[at]), old[at].id};
  }
  if (const auto known = ctx.key_ids->find(path); known != ctx.key_ids->end()) {
    const types::NodeId id = known->second;
    if (ctx.old_usable) {
      const auto found = ctx.id_index->find(id);
      if (found != ctx.id_index->end() && found->second < n && old[found->second].id == id &&
          flatten_matches(old[found->second], path)) {
        ctx.pairs.emplace_back(found->second, position);
        ctx.cursor = found->second + 1;
        return {take_path(old[found->second]), id};
      }
    }
    return {std::make_shared<const std::string>(path), id};
  }
  const types::NodeId id{(*ctx.next_id)++};
  ctx.key_ids->emplace(path, id);
  return {std::make_shared<const std::string>(path), id};
}

}  // namespace kivra::runtime::flatten
