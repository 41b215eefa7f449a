#include "kivra/el/tx.hpp"

#include <algorithm>
#include <iterator>

#include "kivra/clipboard/client.hpp"
#include "kivra/el/file_dialog.hpp"

namespace kivra::el::tx {

namespace {

template <class T>
void append(std::vector<T>& into, std::vector<T>& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

template <Rule R>
struct Fold;

template <>
struct Fold<Rule::List> {
  template <class T>
  static void merge(T& into, T& from) {
    append(into, from);
  }
  template <class T>
  static void withdraw(T&) {}
  template <class T>
  static bool asked(const T& v) {
    return !v.empty();
  }
};
template <>
struct Fold<Rule::Group> {
  static void merge(std::optional<FontChoice>& into, std::optional<FontChoice>& from) {
    if (!from) return;
    if (!into) into.emplace();
    append(into->sans, from->sans);
    append(into->mono, from->mono);
  }
  template <class T>
  static void withdraw(T& v) {
    v = T{};
  }
  template <class T>
  static bool asked(const T& v) {
    return v.has_value();
  }
};
template <>
struct Fold<Rule::Single> {
  template <class T>
  static void merge(T& into, T& from) {
    if (from) into = std::move(from);
  }
  template <class T>
  static void withdraw(T& v) {
    v = T{};
  }
  template <class T>
  static bool asked(const T& v) {
    return static_cast<bool>(v);
  }
};
template <>
struct Fold<Rule::Flag> {
  static void merge(bool& into, bool from) { into = into || from; }
  static void withdraw(bool&) {}
  static bool asked(bool) { return false; }
};
template <>
struct Fold<Rule::Change> {
  static void merge(bool& into, bool from) { into = into || from; }
  static void withdraw(bool& v) { v = false; }
  static bool asked(bool) { return false; }
};
template <>
struct Fold<Rule::Close> {
  // none < false < true.
  static void merge(std::optional<bool>& into, const std::optional<bool>& from) {
    if (from && (!into || (*from && !*into))) into = from;
  }
  static void withdraw(std::optional<bool>& v) { v.reset(); }
  static bool asked(const std::optional<bool>& v) { return v.has_value(); }
};
template <>
struct Fold<Rule::Level> {
  static void merge(LevelRequest& into, const LevelRequest& from) {
    const std::uint8_t flags = into.flags | from.flags;
    if (from.level) {
      if (!into.level) {
        into = from;
        if (*from.level != 1) {
          into.word = 0;
          into.byte = 0;
          into.level = 0;
        }
      } else if (*from.level == 1) {
        into = from;
      }
    }
    into.flags = flags;
  }
  static void withdraw(LevelRequest& v) { v = LevelRequest{}; }
  static bool asked(const LevelRequest& v) { return v.level.has_value(); }
};
template <>
struct Fold<Rule::Shared> {
  static void merge(std::optional<SharedRequest>& into, std::optional<SharedRequest>& from) {
    if (!from) return;
    const bool clear = from->clear;
    bool kept_clear = into && into->clear;
    if (clear && into && into->value && into->inner) {
      into.reset();
      kept_clear = true;
    }
    if (from->value) {
      into = std::move(from);
    } else if (!into) {
      into.emplace();
    }
    into->clear = kept_clear || clear;
  }
  static void withdraw(std::optional<SharedRequest>& v) { v.reset(); }
  static bool asked(const std::optional<SharedRequest>& v) { return v && v->value; }
};
template <>
struct Fold<Rule::Input> {
  template <class T>
  static void merge(T&, T&) {}
  template <class T>
  static void withdraw(T&) {}
  template <class T>
  static bool asked(const T&) {
    return false;
  }
};

}  // namespace

void Tx::open_playground() { playground_requests.push_back(playground::Request{playground::Request::Open, {}, {}}); }
void Tx::open_playground_at(std::string story, std::optional<std::string> variant) {
  playground_requests.push_back(playground::Request{playground::Request::OpenAt, std::move(story), std::move(variant)});
}
void Tx::close_playground() { playground_requests.push_back(playground::Request{playground::Request::Close, {}, {}}); }
void Tx::toggle_playground() { playground_requests.push_back(playground::Request{playground::Request::Toggle, {}, {}}); }
void Tx::replay_playground() { playground_requests.push_back(playground::Request{playground::Request::Replay, {}, {}}); }

void Tx::withdraw() {
#define KIVRA_TX_WITHDRAW(rule, type, name, init) Fold<Rule::rule>::withdraw(name);
  KIVRA_TX_FIELDS(KIVRA_TX_WITHDRAW)
#undef KIVRA_TX_WITHDRAW
}

bool Tx::asked_for_work() const {
  bool asked = false;
#define KIVRA_TX_ASKED(rule, type, name, init) asked = asked || Fold<Rule::rule>::asked(name);
  KIVRA_TX_FIELDS(KIVRA_TX_ASKED)
#undef KIVRA_TX_ASKED
  return asked;
}

void Tx::copy_text(std::string_view text) { copy_rich(clipboard::ClipboardContent::from_text(text)); }

void Tx::copy_rich(clipboard::ClipboardContent content) {
  clipboard_write = std::make_shared<clipboard::ClipboardWrite>(clipboard::ClipboardWrite{std::move(content), std::nullopt, nullptr});
}

void Tx::copy(clipboard::ClipboardWrite write) { clipboard_write = std::make_shared<clipboard::ClipboardWrite>(std::move(write)); }

void Tx::read_clipboard(ClipboardRead callback) { clipboard_reads.push_back(std::move(callback)); }

void merge(Tx& into, Tx&& from) {
  // A clear withdraws an earlier expiring write; a write without expiry stays, to be written
  // after the clear.
  if (from.clipboard_clear && into.clipboard_write && into.clipboard_write->clear_after) into.clipboard_write.reset();
#define KIVRA_TX_MERGE(rule, type, name, init) Fold<Rule::rule>::merge(into.name, from.name);
  KIVRA_TX_FIELDS(KIVRA_TX_MERGE)
#undef KIVRA_TX_MERGE
}

}  // namespace kivra::el::tx
