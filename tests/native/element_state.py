#!/usr/bin/python3
"""Prints what the application itself tells of its first element with a role and a name, as an independent
reference for the native backend's writes: whether it is checked, selected or focused, its value and its text,
one a line.

    element_state.py PID ROLE NAME [N]

ROLE is the role's name as the bridge gives it ("check box", "slider"); an empty NAME matches any; N counts the
sensitive matches from 0, in the tree's order (0 when not given). Exits 1 when no element matches."""
import sys

import pyatspi

LIMIT = 5000


def main():
    pid, role, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    wanted = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [app for app in desktop if app is not None and app.get_process_id() == pid]
    stack = list(reversed(apps))
    seen = 0
    while stack and seen < LIMIT:
        element = stack.pop()
        seen += 1
        if element is None:
            continue
        if element.getRoleName() == role and (not name or element.name == name) and \
                element.getState().contains(pyatspi.STATE_SENSITIVE):
            if wanted > 0:
                wanted -= 1
                stack.extend(reversed([child for child in element]))
                continue
            states = element.getState()
            print("checked=%d" % (1 if states.contains(pyatspi.STATE_CHECKED) else 0))
            print("selected=%d" % (1 if states.contains(pyatspi.STATE_SELECTED) else 0))
            print("focused=%d" % (1 if states.contains(pyatspi.STATE_FOCUSED) else 0))
            try:
                # GTK 3 keeps a tree's cells showing when they are scrolled out, but gives them no place.
                extents = element.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                print("placed=%d" % (1 if states.contains(pyatspi.STATE_SHOWING) and extents.x != -2**31 else 0))
            except NotImplementedError:
                pass
            try:
                print("value=%g" % element.queryValue().currentValue)
            except NotImplementedError:
                pass
            try:
                text = element.queryText()
                print("text=" + text.getText(0, text.characterCount))
            except NotImplementedError:
                pass
            return 0
        stack.extend(reversed([child for child in element]))
    return 1


sys.exit(main())
