#pragma once
// The XDND protocol's atoms, shared by the drag source and the drop target: interned together in
// one round trip on the connection that uses them.

#include <X11/Xlib.h>

#include <array>

namespace platform::x11::xdnd_atoms {

struct Atoms {
  explicit Atoms(::Display* d) {
    std::array<char*, 21> names{
        const_cast<char*>("XdndAware"),      const_cast<char*>("XdndProxy"),
        const_cast<char*>("XdndEnter"),      const_cast<char*>("XdndPosition"),
        const_cast<char*>("XdndStatus"),     const_cast<char*>("XdndLeave"),
        const_cast<char*>("XdndDrop"),       const_cast<char*>("XdndFinished"),
        const_cast<char*>("XdndSelection"),  const_cast<char*>("XdndTypeList"),
        const_cast<char*>("XdndActionList"), const_cast<char*>("XdndActionCopy"),
        const_cast<char*>("XdndActionMove"), const_cast<char*>("XdndActionLink"),
        const_cast<char*>("TARGETS"),        const_cast<char*>("text/uri-list"),
        const_cast<char*>("image/png"),      const_cast<char*>("text/plain;charset=utf-8"),
        const_cast<char*>("UTF8_STRING"),    const_cast<char*>("INCR"),
        const_cast<char*>("KIVRA_XDND_DATA"),
    };
    std::array<Atom, 21> got{};
    XInternAtoms(d, names.data(), static_cast<int>(names.size()), False, got.data());
    Atom* const fields[] = {&aware,  &proxy,       &enter, &position, &status,  &leave,      &drop,
                            &finished, &selection, &type_list, &action_list, &copy, &move, &link,
                            &targets, &uri_list,   &png,   &plain_utf8, &utf8_string, &incr, &property};
    for (std::size_t i = 0; i < got.size(); ++i) *fields[i] = got[i];
  }
  Atom aware = None, proxy = None, enter = None, position = None, status = None, leave = None, drop = None,
       finished = None, selection = None, type_list = None, action_list = None, copy = None, move = None,
       link = None, targets = None, uri_list = None, png = None, plain_utf8 = None, utf8_string = None,
       incr = None;
  // The property our reads of the offered data land in.
  Atom property = None;
};

}  // namespace platform::x11::xdnd_atoms
