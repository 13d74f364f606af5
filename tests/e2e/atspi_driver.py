"""Drives the real program as a user would: through the accessibility tree
(AT-SPI) by role and accessible name, and the keyboard (XTest), never by pixel
position. Every wait polls real state with a generous time-out."""
import os
import subprocess
import time

import pyatspi
from Xlib import X, display as xdisplay, protocol

DEFAULT_TIMEOUT = float(os.environ.get("TARNWICK_E2E_TIMEOUT", "60"))


class E2EFailure(AssertionError):
    pass


def wait_for(what, probe, timeout=DEFAULT_TIMEOUT, interval=0.1):
    """Polls probe() until it gives a true value; fails with `what` after the time-out."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except E2EFailure:
            raise
        except Exception as e:  # a node that vanished while it was read
            last_error = e
        if time.monotonic() > deadline:
            raise E2EFailure(f"timed out waiting for {what}" + (f" (last error: {last_error})" if last_error else ""))
        time.sleep(interval)


def role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def states(node):
    try:
        return node.getState()
    except Exception:
        return None


def showing(node):
    s = states(node)
    return bool(s) and s.contains(pyatspi.STATE_SHOWING)


def enabled(node):
    s = states(node)
    return bool(s) and s.contains(pyatspi.STATE_ENABLED) and s.contains(pyatspi.STATE_SENSITIVE)


def walk(node, depth=0, max_depth=40, prune_hidden=False):
    """The node and its descendants; with prune_hidden, not below a node that is not
    showing (a hidden page), as a screen reader reads only what is on screen."""
    if node is None or depth > max_depth:
        return
    yield node
    if prune_hidden and depth > 0 and not showing(node):
        return
    try:
        n = node.childCount
    except Exception:
        return
    for i in range(n):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, max_depth, prune_hidden)


class App:
    """The program's accessible application, found by its application name."""

    def __init__(self, pid):
        self.pid = pid

    def root(self):
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            try:
                a = desk.getChildAtIndex(i)
                if a is not None and a.get_process_id() == self.pid:
                    return a
            except Exception:
                continue
        return None

    def all(self, role_name=None, name_text=None, contains=None, only_showing=True):
        r = self.root()
        out = []
        for n in walk(r, prune_hidden=only_showing):
            if role_name and role(n) != role_name:
                continue
            nm = name(n)
            if name_text is not None and nm != name_text:
                continue
            if contains is not None and contains not in nm:
                continue
            if only_showing and not showing(n):
                continue
            out.append(n)
        return out

    def find(self, role_name=None, name_text=None, contains=None, timeout=DEFAULT_TIMEOUT, only_showing=True):
        desc = f"{role_name or 'any'} named {name_text!r}" if name_text is not None else f"{role_name} containing {contains!r}"
        return wait_for(desc, lambda: (self.all(role_name, name_text, contains, only_showing) or [None])[0], timeout)

    def gone(self, role_name=None, name_text=None, contains=None, timeout=DEFAULT_TIMEOUT):
        desc = f"{role_name} {name_text or contains!r} to go away"
        wait_for(desc, lambda: not self.all(role_name, name_text, contains), timeout)


def press(node):
    """Presses a button (or ticks a box) through its accessible action."""
    wait_for(f"{name(node)!r} to be enabled", lambda: enabled(node))
    action = node.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    for wanted in ("press", "click", "toggle"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    action.doAction(0)


def set_text(node, text):
    wait_for(f"{name(node)!r} to be enabled", lambda: enabled(node))
    node.queryEditableText().setTextContents(text)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return name(node)


def activate_window_of(pid):
    """Gives the X input focus to the process's visible window; there is no window
    manager on the virtual screen to do it when a window opens."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    ids = out.stdout.split()
    if not ids:
        return False
    return subprocess.run(["xdotool", "windowfocus", "--sync", ids[-1]], capture_output=True).returncode == 0


def focus(node, pid=None):
    if pid is not None:
        activate_window_of(pid)
    node.queryComponent().grabFocus()


def keys(*names):
    """Types keys on the X display through XTest (xdotool), e.g. keys("Tab"), keys("Return")."""
    subprocess.run(["xdotool", "key", "--delay", "20", *names], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "10", text], check=True)


def close_windows_of(pid, names=None):
    """Asks each top-level window of the process to close, as a window manager's close button does;
    the windows' titles are added to `names` when given."""
    d = xdisplay.Display()
    root = d.screen().root
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    net_pid = d.intern_atom("_NET_WM_PID")
    sent = 0
    for w in root.query_tree().children:
        try:
            prop = w.get_full_property(net_pid, X.AnyPropertyType)
            attrs = w.get_attributes()
        except Exception:
            continue
        if not prop or prop.value[0] != pid or attrs.map_state != X.IsViewable:
            continue
        ev = protocol.event.ClientMessage(window=w, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev)
        sent += 1
        if names is not None:
            try:
                names.append(w.get_wm_name() or "(untitled)")
            except Exception:
                names.append("(unreadable)")
    d.flush()
    d.close()
    return sent


def responsiveness_probe(app, node):
    """One accessibility round trip, answered on the program's GUI thread: its time in ms."""
    t0 = time.monotonic()
    _ = node.childCount
    _ = node.name
    return (time.monotonic() - t0) * 1000.0
