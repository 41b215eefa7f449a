// The objects' AT-SPI interfaces on the bus (Accessible, Application, Component, Action, Text,
// EditableText and Value): each call answered from the window's served tree.

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/atspi_app.hpp"

namespace platform::atspi_server {

namespace {

// --- Replies.

int append_ref(sd_bus_message* m, const std::string& name, const std::string& path) {
  return sd_bus_message_append(m, "(so)", name.c_str(), path.c_str());
}

int reply_ref(sd_bus_message* call, const std::string& name, const std::string& path) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = append_ref(reply, name, path);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// The object of a call, or an error reply when it is gone.
struct Call {
  App& app;
  App::Found found;
};
std::optional<Call> call_of(sd_bus_message* m, void* data, sd_bus_error* error) {
  App& app = app_of(data);
  app.note_caller(m);
  const auto found = app.find(sd_bus_message_get_path(m));
  if (!found) {
    sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "the object is gone");
    return std::nullopt;
  }
  return Call{app, *found};
}

std::vector<std::pair<std::string, std::string>> children_of(const Call& c) {
  std::vector<std::pair<std::string, std::string>> out;
  if (c.found.object == nullptr) {
    for (const auto& [slot, w] : c.app.windows) {
      if (w.served) out.emplace_back(c.app.unique, c.app.path_of(slot, w.served->root));
    }
    return out;
  }
  for (std::uint64_t id : c.found.object->children) out.emplace_back(c.app.unique, c.app.path_of(c.found.slot, id));
  return out;
}

// --- Accessible.

int get_child_at_index(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  std::int32_t index = 0;
  if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
  const auto kids = children_of(*c);
  if (index < 0 || static_cast<std::size_t>(index) >= kids.size()) return reply_ref(m, c->app.unique, kNullPath);
  return reply_ref(m, kids[index].first, kids[index].second);
}

int get_children(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(so)");
  for (const auto& [name, path] : children_of(*c)) {
    if (r >= 0) r = append_ref(reply, name, path);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int get_index_in_parent(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  std::int32_t index = -1;
  if (c->found.object != nullptr) {
    const WindowEntry& w = *c->found.window;
    const std::uint64_t id = c->found.object->id;
    if (id == w.served->root) {
      std::int32_t i = 0;
      for (const auto& [slot, other] : c->app.windows) {
        if (slot == c->found.slot) index = i;
        i += other.served ? 1 : 0;
      }
    } else if (const auto parent = c->app.parent_of(w, id)) {
      const Object& p = w.served->objects[w.index.at(*parent)];
      index = static_cast<std::int32_t>(std::find(p.children.begin(), p.children.end(), id) - p.children.begin());
    }
  }
  return sd_bus_reply_method_return(m, "i", index);
}

int get_relation_set(sd_bus_message* m, void* data, sd_bus_error* error) {
  if (!call_of(m, data, error)) return -EINVAL;
  return sd_bus_reply_method_return(m, "a(ua(so))", 0);
}

std::uint32_t role_of(const Call& c) { return c.found.object != nullptr ? c.found.object->role : kRoleApplication; }

int get_role(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  return sd_bus_reply_method_return(m, "u", role_of(*c));
}

int get_role_name(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  return sd_bus_reply_method_return(m, "s", role_name(role_of(*c)));
}

int get_state(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  std::uint64_t states = c->found.object != nullptr ? c->found.object->states : 0;
  if (c->found.object != nullptr && c->found.object->id == c->found.window->served->root && c->found.window->focused) {
    states |= (1ULL << kStateFocused) | (1ULL << 1);  // focused and active
  }
  return sd_bus_reply_method_return(m, "au", 2, static_cast<std::uint32_t>(states),
                                    static_cast<std::uint32_t>(states >> 32));
}

int get_attributes(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  return sd_bus_reply_method_return(m, "a{ss}", 1, "toolkit", c->app.toolkit.c_str());
}

int get_application(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  return reply_ref(m, c->app.unique, kRootPath);
}

std::vector<const char*> interfaces_of(const Call& c) {
  std::vector<const char*> out{kAccessible};
  const Object* o = c.found.object;
  if (o == nullptr) {
    out.push_back(kApplication);
    return out;
  }
  out.push_back(kComponent);
  if (!o->actions.empty()) out.push_back(kAction);
  if (o->text) out.push_back(kText);
  if (o->editable) out.push_back(kEditable);
  if (o->value) out.push_back(kValue);
  return out;
}

int get_interfaces(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
  for (const char* name : interfaces_of(*c)) {
    if (r >= 0) r = sd_bus_message_append(reply, "s", name);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Properties reach the object through the property's path.
std::optional<Call> property_call(const char* path, void* data, sd_bus_message* m) {
  App& app = app_of(data);
  if (m != nullptr) app.note_caller(m);
  const auto found = app.find(path);
  if (!found) return std::nullopt;
  return Call{app, *found};
}

int accessible_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                        void* data, sd_bus_error*) {
  auto c = property_call(path, data, nullptr);
  if (!c) return -ENOENT;
  const Object* o = c->found.object;
  const std::string_view p = property;
  if (p == "Name") return sd_bus_message_append(reply, "s", o != nullptr ? valid(o->name).c_str() : program_invocation_short_name);
  if (p == "Description") return sd_bus_message_append(reply, "s", o != nullptr ? valid(o->description).c_str() : "");
  if (p == "Locale") return sd_bus_message_append(reply, "s", "");
  if (p == "AccessibleId" || p == "HelpText") return sd_bus_message_append(reply, "s", "");
  if (p == "ChildCount") return sd_bus_message_append(reply, "i", static_cast<std::int32_t>(children_of(*c).size()));
  if (p == "Parent") {
    if (o == nullptr) return append_ref(reply, kRegistry, kRootPath);
    const WindowEntry& w = *c->found.window;
    if (o->id == w.served->root) return append_ref(reply, c->app.unique, kRootPath);
    const auto parent = c->app.parent_of(w, o->id);
    return append_ref(reply, c->app.unique, parent ? c->app.path_of(c->found.slot, *parent) : kNullPath);
  }
  return -ENOENT;
}

// --- Application.

int application_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                         void* data, sd_bus_error*) {
  App& app = app_of(data);
  (void)path;
  const std::string_view p = property;
  if (p == "ToolkitName") return sd_bus_message_append(reply, "s", app.toolkit.c_str());
  if (p == "Version") return sd_bus_message_append(reply, "s", app.version.c_str());
  if (p == "AtspiVersion") return sd_bus_message_append(reply, "s", "2.1");
  if (p == "Id") return sd_bus_message_append(reply, "i", app.id);
  return -ENOENT;
}

int set_application_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* data,
                       sd_bus_error*) {
  return sd_bus_message_read(value, "i", &app_of(data).id);
}

int get_locale(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "s", ""); }

// --- Component.

std::array<std::int32_t, 4> extents_in(const Call& c, std::uint32_t coords) {
  const Object& o = *c.found.object;
  std::array<std::int32_t, 4> e{o.x, o.y, o.width, o.height};
  if (coords != 0) {
    // Window coordinates (and parent ones, which clients rarely ask for) from the window's origin.
    const WindowEntry& w = *c.found.window;
    const Object& root = w.served->objects[w.index.at(w.served->root)];
    e[0] -= root.x;
    e[1] -= root.y;
  }
  return e;
}

int get_extents(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::uint32_t coords = 0;
  if (const int r = sd_bus_message_read(m, "u", &coords); r < 0) return r;
  const auto e = extents_in(*c, coords);
  return sd_bus_reply_method_return(m, "(iiii)", e[0], e[1], e[2], e[3]);
}

int get_position(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::uint32_t coords = 0;
  if (const int r = sd_bus_message_read(m, "u", &coords); r < 0) return r;
  const auto e = extents_in(*c, coords);
  return sd_bus_reply_method_return(m, "ii", e[0], e[1]);
}

int get_size(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  return sd_bus_reply_method_return(m, "ii", c->found.object->width, c->found.object->height);
}

int contains(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t x = 0, y = 0;
  std::uint32_t coords = 0;
  if (const int r = sd_bus_message_read(m, "iiu", &x, &y, &coords); r < 0) return r;
  const auto e = extents_in(*c, coords);
  return sd_bus_reply_method_return(m, "b", x >= e[0] && y >= e[1] && x < e[0] + e[2] && y < e[1] + e[3]);
}

int accessible_at_point(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t x = 0, y = 0;
  std::uint32_t coords = 0;
  if (const int r = sd_bus_message_read(m, "iiu", &x, &y, &coords); r < 0) return r;
  const WindowEntry& w = *c->found.window;
  for (auto it = c->found.object->children.rbegin(); it != c->found.object->children.rend(); ++it) {
    const auto at = w.index.find(*it);
    if (at == w.index.end()) continue;
    const Call child{c->app, App::Found{c->found.slot, c->found.window, &w.served->objects[at->second]}};
    const auto e = extents_in(child, coords);
    if (x >= e[0] && y >= e[1] && x < e[0] + e[2] && y < e[1] + e[3]) {
      return reply_ref(m, c->app.unique, c->app.path_of(c->found.slot, *it));
    }
  }
  return reply_ref(m, c->app.unique, kNullPath);
}

int get_layer(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "u", 3U); }
int get_z_order(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "n", 0); }
int get_alpha(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "d", 1.0); }

// Requests are passed on and answered true: the window decides, in its next frame.
int grab_focus(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  if (c->found.window->handlers.grab_focus) c->found.window->handlers.grab_focus(c->found.object->id);
  return sd_bus_reply_method_return(m, "b", 1);
}

int scroll_to(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  if (c->found.window->handlers.scroll_to) c->found.window->handlers.scroll_to(c->found.object->id);
  return sd_bus_reply_method_return(m, "b", 1);
}

// --- Action.

int action_property(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* data,
                    sd_bus_error*) {
  auto c = property_call(path, data, nullptr);
  if (!c || c->found.object == nullptr) return -ENOENT;
  return sd_bus_message_append(reply, "i", static_cast<std::int32_t>(c->found.object->actions.size()));
}

int action_name(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t index = 0;
  if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
  const auto& actions = c->found.object->actions;
  const bool in = index >= 0 && static_cast<std::size_t>(index) < actions.size();
  return sd_bus_reply_method_return(m, "s", in ? actions[index].c_str() : "");
}

int action_key_binding(sd_bus_message* m, void* data, sd_bus_error* error) {
  if (!call_of(m, data, error)) return -EINVAL;
  return sd_bus_reply_method_return(m, "s", "");
}

int get_actions(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(sss)");
  for (const std::string& name : c->found.object->actions) {
    if (r >= 0) r = sd_bus_message_append(reply, "(sss)", name.c_str(), name.c_str(), "");
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int do_action(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t index = 0;
  if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
  const bool in = index >= 0 && static_cast<std::size_t>(index) < c->found.object->actions.size();
  if (in && c->found.window->handlers.action) c->found.window->handlers.action(c->found.object->id, index);
  return sd_bus_reply_method_return(m, "b", in ? 1 : 0);
}

// --- Text and EditableText.

int text_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply, void* data,
                  sd_bus_error*) {
  auto c = property_call(path, data, nullptr);
  if (!c || c->found.object == nullptr) return -ENOENT;
  const Object& o = *c->found.object;
  if (std::string_view(property) == "CharacterCount") return sd_bus_message_append(reply, "i", char_count(o.contents));
  return sd_bus_message_append(reply, "i", o.caret);
}

int get_text(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t start = 0, end = 0;
  if (const int r = sd_bus_message_read(m, "ii", &start, &end); r < 0) return r;
  const std::string text = valid(c->found.object->contents);
  const std::size_t a = byte_of(text, start);
  const std::size_t b = end < 0 ? text.size() : std::max(a, byte_of(text, end));
  return sd_bus_reply_method_return(m, "s", text.substr(a, b - a).c_str());
}

int text_at_offset(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t offset = 0;
  std::uint32_t granularity = 0;
  if (const int r = sd_bus_message_read(m, "iu", &offset, &granularity); r < 0) return r;
  // One character at the offset; wider boundaries are left to the client's own splitting.
  const std::string text = valid(c->found.object->contents);
  const std::size_t a = byte_of(text, offset);
  const std::size_t b = byte_of(text, offset + 1);
  return sd_bus_reply_method_return(m, "sii", text.substr(a, b - a).c_str(), offset, offset + (b > a ? 1 : 0));
}

int character_extents(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t offset = 0;
  std::uint32_t coords = 0;
  if (const int r = sd_bus_message_read(m, "iu", &offset, &coords); r < 0) return r;
  const auto& all = c->found.object->char_extents;
  std::array<std::int32_t, 4> e{};
  if (offset >= 0 && static_cast<std::size_t>(offset) < all.size()) {
    e = all[offset];
    if (coords != 0) {
      const WindowEntry& w = *c->found.window;
      const Object& root = w.served->objects[w.index.at(w.served->root)];
      e[0] -= root.x;
      e[1] -= root.y;
    }
  }
  return sd_bus_reply_method_return(m, "iiii", e[0], e[1], e[2], e[3]);
}

int n_selections(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  const Object& o = *c->found.object;
  return sd_bus_reply_method_return(m, "i", o.selection_start >= 0 && o.selection_start != o.selection_end ? 1 : 0);
}

int get_selection(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  const Object& o = *c->found.object;
  return sd_bus_reply_method_return(m, "ii", std::min(o.selection_start, o.selection_end),
                                    std::max(o.selection_start, o.selection_end));
}

int select(sd_bus_message* m, void* data, sd_bus_error* error, const char* signature) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t index = 0, start = 0, end = 0;
  int r = 0;
  if (std::string_view(signature) == "iii") {
    r = sd_bus_message_read(m, "iii", &index, &start, &end);
  } else if (std::string_view(signature) == "ii") {
    r = sd_bus_message_read(m, "ii", &start, &end);
  } else {
    r = sd_bus_message_read(m, "i", &start);
    end = start;
  }
  if (r < 0) return r;
  if (c->found.window->handlers.select) c->found.window->handlers.select(c->found.object->id, start, end);
  return sd_bus_reply_method_return(m, "b", 1);
}
int set_selection(sd_bus_message* m, void* data, sd_bus_error* error) { return select(m, data, error, "iii"); }
int add_selection(sd_bus_message* m, void* data, sd_bus_error* error) { return select(m, data, error, "ii"); }
int set_caret(sd_bus_message* m, void* data, sd_bus_error* error) { return select(m, data, error, "i"); }

int text_attributes(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t offset = 0;
  if (const int r = sd_bus_message_read(m, "i", &offset); r < 0) return r;
  return sd_bus_reply_method_return(m, "a{ss}ii", 0, 0, char_count(c->found.object->contents));
}

int default_attributes(sd_bus_message* m, void* data, sd_bus_error* error) {
  if (!call_of(m, data, error)) return -EINVAL;
  return sd_bus_reply_method_return(m, "a{ss}", 0);
}

int set_text_contents(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  const char* text = nullptr;
  if (const int r = sd_bus_message_read(m, "s", &text); r < 0) return r;
  if (c->found.window->handlers.set_text) c->found.window->handlers.set_text(c->found.object->id, text);
  return sd_bus_reply_method_return(m, "b", 1);
}

int insert_text(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t position = 0, length = 0;
  const char* text = nullptr;
  if (const int r = sd_bus_message_read(m, "isi", &position, &text, &length); r < 0) return r;
  if (c->found.window->handlers.insert_text) c->found.window->handlers.insert_text(c->found.object->id, position, text);
  return sd_bus_reply_method_return(m, "b", 1);
}

int refuse_edit(sd_bus_message* m, void* data, sd_bus_error* error) {
  if (!call_of(m, data, error)) return -EINVAL;
  return sd_bus_reply_method_return(m, "b", 0);
}
int no_answer(sd_bus_message* m, void* data, sd_bus_error* error) {
  if (!call_of(m, data, error)) return -EINVAL;
  return sd_bus_reply_method_return(m, "");
}

// --- Value.

int value_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply, void* data,
                   sd_bus_error*) {
  auto c = property_call(path, data, nullptr);
  if (!c || c->found.object == nullptr) return -ENOENT;
  const Object& o = *c->found.object;
  const std::string_view p = property;
  if (p == "Text") return sd_bus_message_append(reply, "s", "");
  const double v = p == "CurrentValue" ? o.current : p == "MinimumValue" ? o.minimum : p == "MaximumValue" ? o.maximum : o.increment;
  return sd_bus_message_append(reply, "d", v);
}

int set_current_value(sd_bus*, const char* path, const char*, const char*, sd_bus_message* value, void* data,
                      sd_bus_error*) {
  auto c = property_call(path, data, value);
  if (!c || c->found.object == nullptr) return -ENOENT;
  double v = 0.0;
  if (const int r = sd_bus_message_read(value, "d", &v); r < 0) return r;
  if (c->found.window->handlers.set_value) c->found.window->handlers.set_value(c->found.object->id, v);
  return 0;
}

}  // namespace

// Which interfaces each path has.
int find(sd_bus*, const char* path, const char* interface, void* data, void** found, sd_bus_error*) {
  App& app = app_of(data);
  const auto f = app.find(path);
  if (!f) return 0;
  const std::string_view want = interface;
  const Call c{app, *f};
  for (const char* name : interfaces_of(c)) {
    if (want == name) {
      *found = data;
      return 1;
    }
  }
  return 0;
}

// Lists the objects for introspection: the root and each window's objects.
int enumerate(sd_bus*, const char*, void* data, char*** nodes, sd_bus_error*) {
  App& app = app_of(data);
  std::vector<std::string> paths{kRootPath};
  for (const auto& [slot, w] : app.windows) {
    if (!w.served) continue;
    for (const Object& o : w.served->objects) paths.push_back(app.path_of(slot, o.id));
  }
  char** out = static_cast<char**>(calloc(paths.size() + 1, sizeof(char*)));
  if (out == nullptr) return -ENOMEM;
  for (std::size_t i = 0; i < paths.size(); ++i) out[i] = strdup(paths[i].c_str());
  *nodes = out;
  return 0;
}

const sd_bus_vtable kAccessibleVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Name", "s", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Description", "s", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Parent", "(so)", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ChildCount", "i", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Locale", "s", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("AccessibleId", "s", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("HelpText", "s", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("GetChildAtIndex", "i", "(so)", get_child_at_index, kUnprivileged),
    SD_BUS_METHOD("GetChildren", "", "a(so)", get_children, kUnprivileged),
    SD_BUS_METHOD("GetIndexInParent", "", "i", get_index_in_parent, kUnprivileged),
    SD_BUS_METHOD("GetRelationSet", "", "a(ua(so))", get_relation_set, kUnprivileged),
    SD_BUS_METHOD("GetRole", "", "u", get_role, kUnprivileged),
    SD_BUS_METHOD("GetRoleName", "", "s", get_role_name, kUnprivileged),
    SD_BUS_METHOD("GetLocalizedRoleName", "", "s", get_role_name, kUnprivileged),
    SD_BUS_METHOD("GetState", "", "au", get_state, kUnprivileged),
    SD_BUS_METHOD("GetAttributes", "", "a{ss}", get_attributes, kUnprivileged),
    SD_BUS_METHOD("GetApplication", "", "(so)", get_application, kUnprivileged),
    SD_BUS_METHOD("GetInterfaces", "", "as", get_interfaces, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kApplicationVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ToolkitName", "s", application_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Version", "s", application_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AtspiVersion", "s", application_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_WRITABLE_PROPERTY("Id", "i", application_property, set_application_id, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("GetLocale", "u", "s", get_locale, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kComponentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Contains", "iiu", "b", contains, kUnprivileged),
    SD_BUS_METHOD("GetAccessibleAtPoint", "iiu", "(so)", accessible_at_point, kUnprivileged),
    SD_BUS_METHOD("GetExtents", "u", "(iiii)", get_extents, kUnprivileged),
    SD_BUS_METHOD("GetPosition", "u", "ii", get_position, kUnprivileged),
    SD_BUS_METHOD("GetSize", "", "ii", get_size, kUnprivileged),
    SD_BUS_METHOD("GetLayer", "", "u", get_layer, kUnprivileged),
    SD_BUS_METHOD("GetMDIZOrder", "", "n", get_z_order, kUnprivileged),
    SD_BUS_METHOD("GrabFocus", "", "b", grab_focus, kUnprivileged),
    SD_BUS_METHOD("GetAlpha", "", "d", get_alpha, kUnprivileged),
    SD_BUS_METHOD("ScrollTo", "u", "b", scroll_to, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kActionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("NActions", "i", action_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("GetDescription", "i", "s", action_key_binding, kUnprivileged),
    SD_BUS_METHOD("GetName", "i", "s", action_name, kUnprivileged),
    SD_BUS_METHOD("GetLocalizedName", "i", "s", action_name, kUnprivileged),
    SD_BUS_METHOD("GetKeyBinding", "i", "s", action_key_binding, kUnprivileged),
    SD_BUS_METHOD("GetActions", "", "a(sss)", get_actions, kUnprivileged),
    SD_BUS_METHOD("DoAction", "i", "b", do_action, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kTextVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("CharacterCount", "i", text_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CaretOffset", "i", text_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("GetText", "ii", "s", get_text, kUnprivileged),
    SD_BUS_METHOD("SetCaretOffset", "i", "b", set_caret, kUnprivileged),
    SD_BUS_METHOD("GetTextAtOffset", "iu", "sii", text_at_offset, kUnprivileged),
    SD_BUS_METHOD("GetCharacterExtents", "iu", "iiii", character_extents, kUnprivileged),
    SD_BUS_METHOD("GetNSelections", "", "i", n_selections, kUnprivileged),
    SD_BUS_METHOD("GetSelection", "i", "ii", get_selection, kUnprivileged),
    SD_BUS_METHOD("AddSelection", "ii", "b", add_selection, kUnprivileged),
    SD_BUS_METHOD("SetSelection", "iii", "b", set_selection, kUnprivileged),
    SD_BUS_METHOD("GetAttributes", "i", "a{ss}ii", text_attributes, kUnprivileged),
    SD_BUS_METHOD("GetDefaultAttributes", "", "a{ss}", default_attributes, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kEditableVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetTextContents", "s", "b", set_text_contents, kUnprivileged),
    SD_BUS_METHOD("InsertText", "isi", "b", insert_text, kUnprivileged),
    SD_BUS_METHOD("CopyText", "ii", "", no_answer, kUnprivileged),
    SD_BUS_METHOD("CutText", "ii", "b", refuse_edit, kUnprivileged),
    SD_BUS_METHOD("DeleteText", "ii", "b", refuse_edit, kUnprivileged),
    SD_BUS_METHOD("PasteText", "i", "b", refuse_edit, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kValueVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_WRITABLE_PROPERTY("CurrentValue", "d", value_property, set_current_value, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("MinimumValue", "d", value_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("MaximumValue", "d", value_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("MinimumIncrement", "d", value_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Text", "s", value_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

}  // namespace platform::atspi_server
