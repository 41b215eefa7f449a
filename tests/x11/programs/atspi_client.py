#!/usr/bin/python3
# A small screen-reader stand-in on the system's libatspi bindings. It finds the applications
# whose toolkit is Kivra and prints one JSON line:
#   atspi_client.py tree             {"apps": [tree of each Kivra application]}
#   atspi_client.py press NAME [ROLE]  presses the first object named NAME with the role ROLE
#                                      (by its role name; "push button" if none): {"pressed": bool}
# Each node is {"name", "role", "extents": [x, y, w, h], "actions", "text", "children"}; "text"
# only for objects with a Text interface.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def node(obj, depth=0):
    out = {"name": obj.get_name(), "role": obj.get_role_name()}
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
    sys.stdout.flush()


main()
