#!/usr/bin/python3
# A focused one-line text field that shows itself on the accessibility bus; with the argument
# "view", a multi-line text view instead. Commands on standard input, one a line:
# "set <caret> <text>", "select <start> <end>", "focus" (takes the keyboard focus back) and "get"
# (prints "text <its text>" on one line, newlines as "\n"); each answered with "ok" once done.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

window = Gtk.Window(title="tavrin text entry")
view = Gtk.TextView() if sys.argv[1:] == ["view"] else None
entry = view if view else Gtk.Entry()
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()
# No window manager runs under the test server: take the keyboard focus ourselves.
window.get_window().focus(Gdk.CURRENT_TIME)
entry.grab_focus()


def command(channel, condition):
    line = channel.readline()
    if not line:
        Gtk.main_quit()
        return False
    verb, _, rest = line.rstrip("\n").partition(" ")
    if verb == "set":
        caret, _, text = rest.partition(" ")
        if view:
            buffer = view.get_buffer()
            buffer.set_text(text)
            buffer.place_cursor(buffer.get_iter_at_offset(int(caret)))
        else:
            entry.set_text(text)
            entry.set_position(int(caret))
    elif verb == "select":
        start, end = rest.split()
        if view:
            buffer = view.get_buffer()
            buffer.select_range(buffer.get_iter_at_offset(int(start)), buffer.get_iter_at_offset(int(end)))
        else:
            entry.select_region(int(start), int(end))
    elif verb == "focus":
        window.present_with_time(Gdk.CURRENT_TIME)
        window.get_window().focus(Gdk.CURRENT_TIME)
        entry.grab_focus()
    elif verb == "get":
        if view:
            buffer = view.get_buffer()
            text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        else:
            text = entry.get_text()
        print("text " + text.replace("\n", "\\n"), flush=True)
    print("ok", flush=True)
    return True


channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
channel.set_encoding("utf-8")
GLib.io_add_watch(channel, GLib.IO_IN | GLib.IO_HUP, command)
print("ready", flush=True)
Gtk.main()
