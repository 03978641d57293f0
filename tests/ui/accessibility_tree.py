#!/usr/bin/python3
"""Reads the open panel the way a screen reader does, over AT-SPI, and checks the names, roles,
values and states of the mixer, an expanded card and the settings page; and the tool tip the
pointer brings up on a mute button, read the same way.

    accessibility_tree.py   (DBUS_SESSION_BUS_ADDRESS names the private session bus)
"""
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def walk(node, depth=0):
    """Every accessible under node, with the chain of its ancestors."""
    stack = [(node, [])]
    while stack:
        current, ancestors = stack.pop()
        yield current, ancestors
        for i in range(current.get_child_count() - 1, -1, -1):
            child = current.get_child_at_index(i)
            if child is not None:
                stack.append((child, ancestors + [current]))


def role(node):
    return node.get_role_name()


def states(node):
    s = node.get_state_set()
    return {name for name in ("checkable", "checked", "focusable", "showing")
            if s.contains(getattr(Atspi.StateType, name.upper()))}


def find_panel(deadline):
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None or app.get_name().lower() != "halvora":
                continue
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is not None and any(n.get_name().startswith("Mute ") for n, _ in walk(window)):
                    return window
        time.sleep(0.2)
    return None


def by_name(window, name):
    for node, ancestors in walk(window):
        if node.get_name() == name:
            return node, ancestors
    return None, None


def wait_for(window, name, deadline):
    while time.monotonic() < deadline:
        # Nothing here listens for change events, so what the library cached may be stale.
        window.clear_cache()
        node, ancestors = by_name(window, name)
        if node is not None:
            return node, ancestors
        time.sleep(0.1)
    return None, None


def press(node):
    """Focuses the control through its accessible and presses Space on it, as a keyboard user
    guided by a screen reader would."""
    panel = panel_window()
    if panel is None:
        return False
    # Without a window manager nothing gives the panel the keyboard; a screen reader user would
    # have it already.
    subprocess.run(["xdotool", "windowfocus", "--sync", panel], check=False)
    if not Atspi.Component.grab_focus(node):
        return False
    subprocess.run(["xdotool", "key", "--window", panel, "space"], check=False)
    return True


def panel_window():
    """The X window of the panel (380 wide), not the one-time notice beside it."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "^halvora$"],
                           capture_output=True, text=True).stdout.split()
    for window in found:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                               capture_output=True, text=True).stdout
        if "WIDTH=380" in shell.split():
            return window
    return None


def shown_tool_tips(window):
    """The texts of the program's tool tips that are showing."""
    window.clear_cache()
    app = window.get_parent()
    texts = []
    for i in range(app.get_child_count()):
        top = app.get_child_at_index(i)
        if top is None:
            continue
        for node, _ in walk(top):
            if role(node) == "tool tip" and "showing" in states(node):
                texts.append(node.get_name())
    return texts


def wait_for_tool_tips(window, wanted, deadline):
    while time.monotonic() < deadline:
        texts = shown_tool_tips(window)
        if wanted(texts):
            return texts
        time.sleep(0.1)
    return shown_tool_tips(window)


def check_mute_tool_tip(window):
    """A click as soon as the pointer arrives, before the tool tip's pause is over: the tip that
    then opens names what the next click does (Unmute after muting), not the click just made."""
    mute, _ = by_name(window, "Mute Browser")
    if mute is None:
        check(False, "no Mute Browser button to hover")
        return
    box = Atspi.Component.get_extents(mute, Atspi.CoordType.SCREEN)
    x, y = str(box.x + box.width // 2), str(box.y + box.height // 2)
    for expected in ("Unmute", "Mute"):
        subprocess.run(["xdotool", "mousemove", "--sync", x, y, "click", "1"], check=False)
        texts = wait_for_tool_tips(window, lambda t: len(t) > 0, time.monotonic() + 10)
        check(texts == [expected], f"the mute button's tool tip after a quick click: {texts}, not {expected}")
        subprocess.run(["xdotool", "mousemove", "--sync", "0", "0"], check=False)
        wait_for_tool_tips(window, lambda t: len(t) == 0, time.monotonic() + 10)


def main():
    deadline = time.monotonic() + 30
    window = find_panel(deadline)
    if window is None:
        print("accessibility: the panel never appeared on the accessibility bus", file=sys.stderr)
        return 1

    # The mixer: each card a group named for its app, its controls inside it.
    for app in ("Browser", "Music"):
        group, _ = by_name(window, app)
        check(group is not None and role(group) in ("grouping", "panel"), f"card group {app}: {group and role(group)}")
        mute, ancestors = by_name(window, f"Mute {app}")
        check(mute is not None and role(mute) == "push button", f"mute button of {app}")
        check(mute is not None and group in ancestors, f"mute button of {app} inside its card")
        slider, _ = by_name(window, f"{app} volume, 100 %")
        check(slider is not None and role(slider) == "slider", f"volume slider of {app}")
        if slider is not None:
            value = slider
            check(Atspi.Value.get_maximum_value(value) > Atspi.Value.get_minimum_value(value), f"{app} volume range "
                  f"{Atspi.Value.get_minimum_value(value)}..{Atspi.Value.get_maximum_value(value)}")
            check(abs(Atspi.Value.get_current_value(value) - 1.0) < 1e-6, f"{app} volume value {Atspi.Value.get_current_value(value)}")
    # The system output's own volume, under the output picker.
    output_mute, _ = by_name(window, "Mute the system output")
    check(output_mute is not None and role(output_mute) == "push button" and "focusable" in states(output_mute),
          f"system output mute button: {output_mute and (role(output_mute), states(output_mute))}")
    output_volume, _ = by_name(window, "Output volume, 100 %")
    check(output_volume is not None and role(output_volume) == "slider", "system output volume slider")
    if output_volume is not None:
        check((Atspi.Value.get_minimum_value(output_volume), Atspi.Value.get_maximum_value(output_volume)) == (0, 1),
              f"system output volume range {Atspi.Value.get_minimum_value(output_volume)}.."
              f"{Atspi.Value.get_maximum_value(output_volume)}")
    header = {}
    for name in ("Settings", "Quit Halvora"):
        node, _ = by_name(window, name)
        header[name] = node
        check(node is not None and role(node) == "push button" and "focusable" in states(node),
              f"header button {name}: {node and (role(node), states(node))}")
    for node, _ in walk(window):
        if role(node) in ("push button", "check box", "slider", "toggle button") and not node.get_name():
            check(False, f"a {role(node)} without a name")

    check_mute_tool_tip(window)

    # An expanded card: its switches, sliders (with their ranges and values) and the record button.
    expand, _ = by_name(window, "Expand Music")
    check(expand is not None and press(expand), "pressing Expand Music")
    switch, _ = wait_for(window, "Equalizer", time.monotonic() + 10)
    check(switch is not None, "the expanded card never appeared")
    expanded_card = [
        # (name, roles, (minimum, maximum, value) of a slider, states that must hold)
        ("Equalizer", ("check box",), None, set()),
        ("Even out volume", ("check box",), None, {"focusable"}),
        ("Music balance, centre", ("slider",), (-1, 1, 0), {"focusable"}),
        ("1k hertz, 0 decibels", ("slider",), (-12, 12, 0), set()),
        ("Start recording Music", ("push button",), None, set()),
    ]
    for name, roles, value_range, needed in expanded_card:
        node, ancestors = wait_for(window, name, time.monotonic() + 5)
        check(node is not None and role(node) in roles, f"{name}: {node and (role(node), states(node))}")
        if node is None:
            continue
        group, _ = by_name(window, "Music")
        check(group in ancestors, f"{name} inside the Music card")
        check(needed <= states(node), f"{name} states {states(node)}, needs {needed}")
        if value_range is not None:
            low, high, current = value_range
            got = (Atspi.Value.get_minimum_value(node), Atspi.Value.get_maximum_value(node),
                   Atspi.Value.get_current_value(node))
            check(all(abs(a - b) < 1e-6 for a, b in zip(got, (low, high, current))), f"{name} range and value {got}")

    # The settings page: checkable switches, the theme's buttons with one checked.
    check(header["Settings"] is not None and press(header["Settings"]), "pressing Settings")
    system, _ = wait_for(window, "System", time.monotonic() + 10)
    chosen = []
    for name in ("System", "Light", "Dark"):
        node, _ = by_name(window, name)
        check(node is not None and role(node) in ("radio button", "check box"),
              f"theme button {name}: {node and role(node)}")
        if node is not None and "checked" in states(node):
            chosen.append(name)
    check(len(chosen) == 1, f"theme buttons checked: {chosen}")
    meters, _ = by_name(window, "Live level meters")
    check(meters is not None and role(meters) == "check box" and "checked" in states(meters),
          f"level meters switch: {meters and (role(meters), states(meters))}")
    group, _ = by_name(window, "Appearance")
    check(group is not None and role(group) in ("grouping", "panel"), "the Appearance group")

    for failure in failures:
        print(f"accessibility: FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
