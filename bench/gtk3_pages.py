#!/usr/bin/python3
# A GTK3 window of the desktop app's size with a sidebar of pages and a long scrolled list on the
# first page: what window_input_bench holds the app's wheel step and page click against. Once
# shown it prints "ready X Y X Y": the list's centre and the second sidebar row's centre, in
# screen coordinates. SIGTERM ends it.
import signal

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

window = Gtk.Window(title="tavrin gtk3 pages")
window.set_default_size(980, 760)
stack = Gtk.Stack()
listing = Gtk.ListBox()
for i in range(400):
    listing.add(Gtk.Label(label="Dictated line %d: we talked about the roadmap and the budget." % i, xalign=0))
scrolled = Gtk.ScrolledWindow()
scrolled.add(listing)
stack.add_titled(scrolled, "dictation", "Dictation")
for name in ("Meetings", "Annotate", "History", "General"):
    page = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    for i in range(12):
        page.pack_start(Gtk.Label(label="%s setting %d" % (name, i), xalign=0), False, False, 6)
    stack.add_titled(page, name.lower(), name)
sidebar = Gtk.StackSidebar()
sidebar.set_stack(stack)
sidebar.set_size_request(200, -1)
box = Gtk.Box()
box.pack_start(sidebar, False, False, 0)
box.pack_start(stack, True, True, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()


def report():
    _, x, y = window.get_window().get_origin()
    content = scrolled.get_allocation()
    rows = sidebar.get_children()[0].get_child().get_child().get_children()
    row = rows[1].get_allocation()
    origin = sidebar.get_allocation()
    print(
        "ready %d %d %d %d"
        % (
            x + content.x + content.width // 2,
            y + content.y + content.height // 2,
            x + origin.x + row.x + row.width // 2,
            y + origin.y + row.y + row.height // 2,
        ),
        flush=True,
    )
    return False


GLib.timeout_add(300, report)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
Gtk.main()
