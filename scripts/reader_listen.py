"""Listens on the AT-SPI bus as a screen reader does, while keys are pressed.

Run by scripts/reader inside its own session bus and X display; see there.
Prints each event a reader acts on (the focus, a new name or description,
an announcement) with the object it names, and with --tree the window's
accessible tree (only what shows) after the last key.
"""
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

EVENTS = [
    "object:state-changed:focused",
    "object:announcement",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "window:activate",
]


def find_app(name, tries=80):
    for _ in range(tries):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and name in (app.get_name() or ""):
                return app
        time.sleep(0.25)
    return None


def describe(acc):
    acc.clear_cache()
    text = f'[{acc.get_role_name()}] "{acc.get_name()}"'
    description = acc.get_description()
    if description:
        text += f" ({description})"
    return text


def dump(acc, depth=0):
    states = acc.get_state_set()
    if depth > 1 and not states.contains(Atspi.StateType.SHOWING):
        return
    marks = "F" if states.contains(Atspi.StateType.FOCUSABLE) else "-"
    marks += "*" if states.contains(Atspi.StateType.FOCUSED) else " "
    print("  " * depth + marks + " " + describe(acc))
    for i in range(min(acc.get_child_count(), 200)):
        child = acc.get_child_at_index(i)
        if child is not None:
            dump(child, depth + 1)


def press(key):
    if key.startswith("type:"):
        subprocess.run(["xdotool", "type", "--delay", "30", key[5:]], check=False)
    elif key.startswith("sleep:"):
        time.sleep(float(key[6:]))
    else:
        subprocess.run(["xdotool", "key", key], check=False)


def main():
    args = sys.argv[1:]
    tree = "--tree" in args
    keys = [a for a in args if a != "--tree"]
    app = find_app("tarnwick")
    if app is None:
        print("reader: the window did not come onto the accessibility bus", file=sys.stderr)
        return 1
    # The keys go to the window: without a window manager nothing gives it
    # the input focus.
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Tarnwick",
                    "windowfocus"], check=False)

    def heard(event):
        try:
            line = f"{event.type}: {describe(event.source)}"
            if event.type.startswith("object:state-changed"):
                line += " on" if event.detail1 else " off"
            if event.type == "object:announcement":
                line += f' says "{event.any_data}"'
            print(line, flush=True)
        except GLib.Error as e:
            print(f"{event.type}: ({e.message})", flush=True)

    listener = Atspi.EventListener.new(heard)
    for name in EVENTS:
        listener.register(name)

    def run_keys():
        context = GLib.MainContext.default()
        for key in keys:
            print(f"-- {key}", flush=True)
            press(key)
            end = time.monotonic() + 0.4
            while time.monotonic() < end:
                context.iteration(False)
                time.sleep(0.01)
        GLib.timeout_add(1000, lambda: (Atspi.event_quit(), False)[1])
        return False

    GLib.timeout_add(300, run_keys)
    Atspi.event_main()
    if tree:
        dump(app)
    return 0


if __name__ == "__main__":
    sys.exit(main())
