"""Starting and ending the real program, and the windows every scenario meets."""
import os
import re
import subprocess
import time

import atspi_driver as d

PROGRAM = os.environ["TARNWICK_E2E_PROGRAM"]
WORK = os.environ["TARNWICK_E2E_WORK"]


class Program:
    def __init__(self, label):
        self.log = open(os.path.join(WORK, f"{label}.log"), "w")
        self.proc = subprocess.Popen([PROGRAM], stdout=self.log, stderr=subprocess.STDOUT,
                                     cwd=os.environ.get("TARNWICK_E2E_CORE_DIR", WORK))
        self.path = os.path.join(WORK, f"{label}.log")
        self.app = d.App(self.proc.pid)
        self.app.pid = self.proc.pid
        self.app.diagnosis = lambda: ("" if self.alive() else
                                      f"; the program ended (exit {self.proc.returncode}): {self.output()}")

        def appeared():
            if self.proc.poll() is not None:
                raise d.E2EFailure(f"the program ended at start (exit {self.proc.returncode}): {self.output()}")
            return self.app.root()
        d.wait_for("the program on the accessibility bus", appeared)

    def output(self):
        self.log.flush()
        with open(self.path, errors="replace") as f:
            return f.read()[-2000:]

    def alive(self):
        return self.proc.poll() is None

    def close(self, within_s):
        """Closes every window as the user would; the process must end within `within_s`."""
        t0 = time.monotonic()
        closed = []
        d.wait_for("a window to close", lambda: d.close_windows_of(self.proc.pid, closed) > 0, timeout=10)
        try:
            self.proc.wait(timeout=max(within_s, 0.1) + 60)
        except subprocess.TimeoutExpired:
            stacks = self.stacks()
            self.proc.kill()
            self.proc.wait()
            raise d.E2EFailure(f"the program did not end after its windows {closed} were asked to close; "
                               f"its output: "
                               f"{self.output()}\n{stacks}")
        elapsed = time.monotonic() - t0
        self.log.close()
        if elapsed > within_s:
            raise d.E2EFailure(f"the program took {elapsed:.2f} s to end after its window was closed")
        return elapsed

    def stacks(self):
        """Every thread's stack of the running program, where gdb is at hand (to tell a hang's cause)."""
        try:
            r = subprocess.run(["gdb", "-q", "-batch", "-p", str(self.proc.pid), "-ex", "thread apply all bt 30"],
                               capture_output=True, text=True, timeout=120)
            return r.stdout[-30000:]
        except (OSError, subprocess.TimeoutExpired) as e:
            return f"(no stacks: {e})"

    def failure(self, e):
        """The failure `e` with the stacks of the program when it is still running (a hang's cause)."""
        if not self.alive():
            return e
        return d.E2EFailure(f"{e}\nthe program still runs; its output: {self.output()}\n{self.stacks()}")

    def kill(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait()
        if not self.log.closed:
            self.log.close()


def named(pattern):
    rx = re.compile(pattern, re.I)
    return lambda node: bool(rx.search(d.name(node)))


def shown_names(app, limit=80):
    """What a user sees now, for a failure's message."""
    return [(d.role(n), d.name(n)) for n in app.all() if d.name(n)][:limit]


def first(app, role, pattern, timeout=d.DEFAULT_TIMEOUT):
    rx = re.compile(pattern, re.I)
    try:
        return d.wait_for(f"{role} matching /{pattern}/",
                          lambda: next((n for n in app.all(role) if rx.search(d.name(n))), None), timeout)
    except d.E2EFailure as e:
        raise d.E2EFailure(f"{e}; shown: {shown_names(app)}{app.diagnosis()}") from None


def login_entries(app):
    email = first(app, "text", r"e-?mail")
    password = first(app, "password text", r"password")
    return email, password


def sign_in(app, email, password, remember):
    e, p = login_entries(app)
    d.set_text(e, email)
    d.set_text(p, password)
    box = app.find("check box", "Remember me on this device")
    if remember != box.getState().contains(d.pyatspi.STATE_CHECKED):
        d.press(box)
        d.wait_for("Remember me to change", lambda: box.getState().contains(d.pyatspi.STATE_CHECKED) == remember)
    # Return in the password entry signs in, as a user would press it.
    d.wait_for("the password entry to take the focus",
               lambda: d.focus(p, app.pid) or p.getState().contains(d.pyatspi.STATE_FOCUSED), timeout=20)
    d.keys("Return")
    return main_window(app)


def main_window(app, timeout=d.DEFAULT_TIMEOUT):
    return app.find("push button", "Sign Out", timeout=timeout)


def nav(app, label):
    """The sidebar entry for a page; its accessible name is the page's label."""
    button = d.wait_for(f"sidebar entry {label!r}",
                        lambda: next((n for n in app.all() if d.role(n) in ("push button", "toggle button", "check box")
                                      and d.name(n).strip() == label), None))
    d.press(button)
    return button
