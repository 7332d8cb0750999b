#!/usr/bin/python3
"""The reference walk for bench/native_walk: one window of an application, read with the system's Python
AT-SPI bindings, the same attributes the provider's walk reads of every element (role, name, description,
states, children, extents, text with its selection, value and bounds, link, action names), depth first, up to
LIMIT elements (as the provider's walk stops at its limit).

    native_reference_walk.py PID TITLE RUNS [LIMIT]

TITLE picks the window whose name contains it (empty: the first window). Prints one JSON line:
{"elements": N, "seconds": [one figure per run]}.
"""
import json
import sys
import time

import pyatspi
from gi.repository import GLib


def read(accessible, counter, limit):
    if counter[0] >= limit:
        return
    counter[0] += 1
    accessible.getRole()
    accessible.name
    accessible.description
    states = accessible.getState()
    states.contains(pyatspi.STATE_EXPANDABLE)
    interfaces = set(pyatspi.listInterfaces(accessible))
    if "Component" in interfaces:
        accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if "Text" in interfaces:
        text = accessible.queryText()
        text.getText(0, -1)
        if text.getNSelections() > 0:
            text.getSelection(0)
        else:
            text.caretOffset
    if "Value" in interfaces:
        value = accessible.queryValue()
        # Each asked alone, as the provider asks them: a bridge may fail one (Chromium's slider has no minimum).
        for name in ("currentValue", "minimumValue", "maximumValue"):
            try:
                getattr(value, name)
            except GLib.GError:
                pass
    if "Hyperlink" in interfaces:
        accessible.queryHyperlink().getURI(0)
    if "Action" in interfaces:
        action = accessible.queryAction()
        [action.getName(i) for i in range(action.nActions)]
    for index in range(accessible.childCount):
        if counter[0] >= limit:
            break
        child = accessible.getChildAtIndex(index)
        if child is not None:
            read(child, counter, limit)


def main():
    pid, title, runs = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    limit = int(sys.argv[4]) if len(sys.argv) > 4 else sys.maxsize
    sys.setrecursionlimit(10000)
    window = None
    for _ in range(100):
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.get_process_id() != pid:
                continue
            for candidate in app:
                if candidate is not None and title in (candidate.name or ""):
                    window = candidate
                    break
        if window is not None:
            break
        time.sleep(0.1)
    if window is None:
        names = [(app.name, app.get_process_id(), [child.name for child in app if child is not None])
                 for app in pyatspi.Registry.getDesktop(0) if app is not None]
        print(json.dumps({"error": "no window", "applications": names}))
        return 1
    seconds = []
    elements = 0
    for _ in range(runs):
        counter = [0]
        started = time.perf_counter()
        read(window, counter, limit)
        seconds.append(time.perf_counter() - started)
        elements = counter[0]
    print(json.dumps({"elements": elements, "seconds": seconds}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
