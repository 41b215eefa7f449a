#include "kivra/tooling/ev.hpp"

namespace kivra::tooling {

namespace {

using namespace ev_kind;
namespace pe = public_event;

struct ToPublic {
  const At& at;

  PublicEventKind pointer(PointerAction action) const { return pe::Pointer{at, std::move(action)}; }

  PublicEventKind operator()(const Mark& k) const { return k; }
  PublicEventKind operator()(const Focus& k) const { return k; }
  PublicEventKind operator()(const Reopen& k) const { return k; }
  PublicEventKind operator()(const Menu& k) const { return k; }
  PublicEventKind operator()(const PopupAnswer& k) const { return k; }
  PublicEventKind operator()(const FileDialogAnswer& k) const { return k; }
  PublicEventKind operator()(const Physical& k) const { return k; }
  PublicEventKind operator()(const ev_kind::Shortcut& k) const { return k; }
  PublicEventKind operator()(const Move& k) const { return pointer(k); }
  PublicEventKind operator()(const PrimaryDown& k) const { return pointer(k); }
  PublicEventKind operator()(const PrimaryUp& k) const { return pointer(k); }
  PublicEventKind operator()(const SecondaryDown& k) const { return pointer(k); }
  PublicEventKind operator()(const SecondaryUp& k) const { return pointer(k); }
  PublicEventKind operator()(const Key& k) const { return k; }
  PublicEventKind operator()(const KeyWithCode& k) const {
    const bool repeat = k.physical.kind == PhysicalInput::Kind::key && k.physical.repeat;
    return Key{k.key, k.modifiers, repeat};
  }
  PublicEventKind operator()(const Paste& k) const {
    const auto& c = k.content;
    if (!c.html && !c.rtf && !c.image && c.files.empty()) return pe::PasteText{std::string(c.text.view())};
    return k;
  }
  PublicEventKind operator()(const ScrollDelta& k) const {
    if (k.dx == 0) return pointer(pointer_action::ScrollY{k.dy});
    return pointer(k);
  }
  PublicEventKind operator()(const Fling& k) const {
    if (k.vx == 0) return pointer(pointer_action::FlingY{k.vy});
    return pointer(k);
  }
  PublicEventKind operator()(const FileDrag& k) const {
    if (k.phase == 0) return pe::FileDragOver{at, k.paths};
    if (k.phase == 1) return pe::FileDrop{at, k.paths};
    return pe::FileDragLeave{};
  }
  PublicEventKind operator()(const Wheel& k) const { return pointer(k); }
  PublicEventKind operator()(const Magnify& k) const { return pointer(k); }
  PublicEventKind operator()(const Rotate& k) const { return pointer(k); }
  PublicEventKind operator()(const SmartMagnify& k) const { return pointer(k); }
  PublicEventKind operator()(const OtherDown& k) const { return pointer(k); }
  PublicEventKind operator()(const OtherUp& k) const { return pointer(k); }
  PublicEventKind operator()(const KeyUp& k) const { return k; }
  PublicEventKind operator()(const Resize& k) const { return k; }
  PublicEventKind operator()(const ev_kind::Pick& k) const { return pe::Pick{at, k}; }
};

}  // namespace

PublicEvent Ev::to_public() const {
  return PublicEvent{std::visit(ToPublic{at}, static_cast<const EvKind::variant&>(kind)), t};
}

}  // namespace kivra::tooling
