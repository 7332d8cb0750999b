#!/usr/bin/python3
"""Prints the showing elements of one application's windows, one a line, as an independent reference for the
native backend's tree: depth, role name, states (checked, focused, selected, ...) and name, tab-separated.

    showing_elements.py PID [--all]

Only elements that are visible and either showing or laid out with a size of their own are printed, and the
walk does not go below one that is not (the application and its windows excepted), nor below a notebook's tab
that is not selected (its page is not drawn); a document (or the frame holding one) that is not showing is not
drawn (a browser's tab behind the front one); --all prints every element with a leading "hidden" mark instead."""
import sys

import pyatspi

STATES = {
    pyatspi.STATE_CHECKED: "checked",
    pyatspi.STATE_INDETERMINATE: "mixed",
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_SELECTED: "selected",
    pyatspi.STATE_CHECKABLE: "checkable",
    pyatspi.STATE_PRESSED: "pressed",
    pyatspi.STATE_EDITABLE: "editable",
    pyatspi.STATE_FOCUSABLE: "focusable",
}
LIMIT = 5000
DOCUMENTS = {"internal frame", "document frame", "document web", "document text", "document spreadsheet",
             "document presentation", "document email"}


def laid_out(element):
    """Whether an element that is visible but not showing has a place: GTK 3 says not showing of what is scrolled
    out of view (it keeps its size), GTK 4 of everything but windows (it gives hidden stack pages no area)."""
    try:
        extents = element.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except Exception:
        return True
    return extents.width > 0 and extents.height > 0 and (extents.width > 1 or extents.height > 1)


def main():
    pid = int(sys.argv[1])
    everything = "--all" in sys.argv[2:]
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        count = 0
        pending = [(window, 0) for window in app if window is not None]
        pending.reverse()
        while pending and count < LIMIT:
            element, depth = pending.pop()
            count += 1
            try:
                states = element.getState()
                role = element.getRoleName()
                name = element.name or ""
            except Exception:
                continue
            showing = states.contains(pyatspi.STATE_SHOWING)
            shown = depth == 0 or (states.contains(pyatspi.STATE_VISIBLE) and
                                   (showing or (role not in DOCUMENTS and laid_out(element))))
            if not shown and not everything:
                continue
            marks = [word for state, word in STATES.items() if states.contains(state)]
            prefix = "" if shown else "hidden\t"
            print(f"{prefix}{depth}\t{role}\t{','.join(marks)}\t{name}".replace("\n", " "))
            if role == "page tab" and not states.contains(pyatspi.STATE_SELECTED) and not everything:
                continue
            try:
                children = [child for child in element if child is not None]
            except Exception:
                children = []
            pending.extend((child, depth + 1) for child in reversed(children))
        return 0
    print(f"no application with process id {pid}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
