#!/usr/bin/python3
# A small screen-reader stand-in on the system's libatspi bindings. It finds the applications
# whose toolkit is Kivra and prints one JSON line:
#   atspi_client.py tree             {"apps": [tree of each Kivra application]}
#   atspi_client.py press NAME [ROLE]  presses the first object named NAME with the role ROLE
#                                      (by its role name; "push button" if none): {"pressed": bool}
#   atspi_client.py act ROW ROLE ACTION  does the action named ACTION of the first object with the
#                                      role ROLE inside the first object named ROW that holds one:
#                                      {"done": bool}
#   atspi_client.py watch NAME       prints {"ready": true} once it listens, then follows the name
#                                      changes of every object until one takes NAME (which may
#                                      last only a moment): {"seen": NAME, "role": role name}
#   atspi_client.py focused          the object that has the keyboard focus: {"name", "role"}, or
#                                      {} when none has
#   atspi_client.py focused-text     the focused object's text and the screen box of each of its
#                                      characters: {"text", "boxes": [[x, y, w, h], ...]}, or {}
#   atspi_client.py follow SECONDS   stays connected as a running screen reader does, events on
#                                      and the application's children kept from them, prints
#                                      {"ready": true} once it listens, then, once a Kivra
#                                      application shows a window or SECONDS have passed:
#                                      {"windows": most windows of a Kivra application}
# Each node is {"name", "role", "states", "extents": [x, y, w, h], "actions", "text", "children"};
# "states" are the state names ("focusable", "showing", "expanded"...), "text" only for objects
# with a Text interface.
import json
import sys
import threading

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def node(obj, depth=0):
    out = {"name": obj.get_name(), "role": obj.get_role_name(), "states": states(obj)}
    try:
        e = obj.get_extents(Atspi.CoordType.SCREEN)
        out["extents"] = [e.x, e.y, e.width, e.height]
    except Exception:  # the application object has no Component interface
        pass
    action = obj.get_action_iface()
    if action is not None:
        out["actions"] = [action.get_action_name(i) for i in range(action.get_n_actions())]
    text = obj.get_text_iface()
    if text is not None:
        out["text"] = Atspi.Text.get_text(text, 0, -1)
    if depth < 30:
        out["children"] = [node(obj.get_child_at_index(i), depth + 1) for i in range(obj.get_child_count())]
    return out


def states(obj):
    try:
        return sorted(s.value_nick for s in obj.get_state_set().get_states())
    except Exception:  # an object that left while it was read
        return []


def focused_in(obj, depth=0):
    if "focused" in states(obj):
        return obj
    if depth >= 40:
        return None
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        found = focused_in(child, depth + 1) if child is not None else None
        if found is not None:
            return found
    return None


def kivra_apps():
    desktop = Atspi.get_desktop(0)
    apps = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            if app.get_toolkit_name() == "Kivra":
                apps.append(app)
        except Exception:
            pass
    return apps


def find(obj, name, role):
    if obj.get_name() == name and obj.get_role_name() == role:
        return obj
    for i in range(obj.get_child_count()):
        found = find(obj.get_child_at_index(i), name, role)
        if found is not None:
            return found
    return None


def inside(obj, row, role):
    if obj.get_name() == row:
        for i in range(obj.get_child_count()):
            found = find_role(obj.get_child_at_index(i), role)
            if found is not None:
                return found
    for i in range(obj.get_child_count()):
        found = inside(obj.get_child_at_index(i), row, role)
        if found is not None:
            return found
    return None


def find_role(obj, role):
    if obj.get_role_name() == role:
        return obj
    for i in range(obj.get_child_count()):
        found = find_role(obj.get_child_at_index(i), role)
        if found is not None:
            return found
    return None


def act(row, role, name):
    for app in kivra_apps():
        target = inside(app, row, role)
        if target is None:
            continue
        action = target.get_action_iface()
        for i in range(action.get_n_actions() if action is not None else 0):
            if action.get_action_name(i) == name:
                return bool(action.do_action(i))
    return False


def main():
    if sys.argv[1] == "tree":
        print(json.dumps({"apps": [node(app) for app in kivra_apps()]}))
    elif sys.argv[1] == "press":
        pressed = False
        for app in kivra_apps():
            role = sys.argv[3] if len(sys.argv) > 3 else "push button"
            button = find(app, sys.argv[2], role)
            if button is not None:
                pressed = bool(button.get_action_iface().do_action(0))
                break
        print(json.dumps({"pressed": pressed}))
    elif sys.argv[1] == "act":
        print(json.dumps({"done": act(sys.argv[2], sys.argv[3], sys.argv[4])}))
    elif sys.argv[1] == "focused":
        out = {}
        for app in kivra_apps():
            found = focused_in(app)
            if found is not None:
                out = {"name": found.get_name(), "role": found.get_role_name()}
                break
        print(json.dumps(out))
    elif sys.argv[1] == "focused-text":
        out = {}
        for app in kivra_apps():
            found = focused_in(app)
            text = found.get_text_iface() if found is not None else None
            if text is None:
                continue
            count = Atspi.Text.get_character_count(text)
            boxes = []
            for i in range(count):
                e = Atspi.Text.get_character_extents(text, i, Atspi.CoordType.SCREEN)
                boxes.append([e.x, e.y, e.width, e.height])
            out = {"text": Atspi.Text.get_text(text, 0, -1), "boxes": boxes}
            break
        print(json.dumps(out))
    elif sys.argv[1] == "follow":
        follow(float(sys.argv[2]))
    elif sys.argv[1] == "watch":
        watch(sys.argv[2])
    sys.stdout.flush()


def follow(seconds):
    found = {"windows": 0}

    def look():
        for app in kivra_apps():
            found["windows"] = max(found["windows"], app.get_child_count())
        if found["windows"] > 0:
            Atspi.event_quit()
            return False
        return True

    # A listener is what makes libatspi keep what the application announces.
    listener = Atspi.EventListener.new(lambda event: None)
    listener.register("object:children-changed")
    GLib.timeout_add(200, look)
    GLib.timeout_add(int(seconds * 1000), Atspi.event_quit)
    print(json.dumps({"ready": True}))
    sys.stdout.flush()
    Atspi.event_main()
    print(json.dumps(found))


def watch(name):
    def changed(event):
        if event.any_data != name:
            return
        try:
            role = event.source.get_role_name()
        except Exception:  # the object left before the question
            role = ""
        print(json.dumps({"seen": name, "role": role}))
        sys.stdout.flush()
        Atspi.event_quit()

    listener = Atspi.EventListener.new(changed)
    listener.register("object:property-change:accessible-name")
    # The test ends the watch when it has waited long enough; a lost test must not leave it running.
    timer = threading.Timer(600, Atspi.event_quit)
    timer.daemon = True
    timer.start()
    print(json.dumps({"ready": True}))
    sys.stdout.flush()
    Atspi.event_main()


main()
