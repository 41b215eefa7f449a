#!/usr/bin/python3
# A window holding a "Save" button (or one button for each label given) that shows itself on the
# accessibility bus. Once shown it prints "ready X Y ...": each button's centre in screen
# coordinates, in the labels' order. SIGTERM ends it cleanly, so the toolkit's accessibility bridge
# removes the socket it made for direct connections.
import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

window = Gtk.Window(title="tavrin save button")
window.set_default_size(300, 200)
buttons = [Gtk.Button(label=label) for label in (sys.argv[1:] or ["Save"])]
box = Gtk.Box()
for button in buttons:
    box.pack_start(button, False, False, 40)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
# No window manager runs under the test server: take the keyboard focus ourselves.
window.get_window().focus(Gdk.CURRENT_TIME)


def report():
    _, x, y = window.get_window().get_origin()
    centres = []
    for button in buttons:
        allocation = button.get_allocation()
        centres.append("%d %d" % (x + allocation.x + allocation.width // 2, y + allocation.y + allocation.height // 2))
    print("ready " + " ".join(centres), flush=True)
    return False


GLib.timeout_add(300, report)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
Gtk.main()
