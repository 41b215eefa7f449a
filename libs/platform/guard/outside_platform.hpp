// Forced into every file that links the platform library from outside it (-include, see
// CMakeLists.txt beside this folder): the Linux facilities' headers are for libs/platform alone.
// They sit on the default include path, so leaving their -I flags out does not keep them out;
// poisoning their include guards does. An `#include <X11/Xlib.h>` above this library stops with
// `attempt to use poisoned "_X11_XLIB_H_"` and the chain of includes that led there.
//
// Each family is cut off at the headers the others start from: every header of Xlib, XInput,
// XTest, XFixes, XKB, xkbcommon, Wayland's client library, PulseAudio, systemd (sd-bus),
// GLib/GIO, libsecret and AT-SPI that declares a type or a function reaches one of these. Only
// the constant tables of some X protocol extensions stay in reach, and they name nothing to call.

// X11: X.h, Xfuncproto.h and Xosdefs.h underlie Xlib and its extensions; Xatom.h, keysym.h,
// keysymdef.h (whose first macro stands in for a guard), XI.h, XI2.h and XKB.h stand alone.
#pragma GCC poison X_H _XFUNCPROTO_H_ _XOSDEFS_H_ XATOM_H XK_MISCELLANY XK_VoidSymbol _XI_H_ _XI2_H_ _XKB_H_
#pragma GCC poison _XKBCOMMON_H_ _XKBCOMMON_KEYSYMS_H _XKBCOMMON_NAMES_H
// Wayland: every client header reaches wayland-util.h.
#pragma GCC poison WAYLAND_UTIL_H
// PulseAudio: every header starts from cdecl.h, or gccmacro.h.
#pragma GCC poison foopulsecdeclhfoo foopulsegccmacrohfoo
// systemd (sd-bus, sd-login, …): _sd-common.h.
#pragma GCC poison foosdcommonhfoo
// GLib, GIO, libsecret and AT-SPI: glibconfig.h; AT-SPI's constants stand alone.
#pragma GCC poison __GLIBCONFIG_H__ _ATSPI_CONSTANTS_H_
// PipeWire and SPA: every header reaches spa/utils/defs.h.
#pragma GCC poison SPA_UTILS_DEFS_H
