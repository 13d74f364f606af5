"""Sign in with "Remember me", close, start again: the remembered session signs
in by itself; sign out, start again: it does not."""
import base64
import json
import os
import sys
import time

import atspi_driver as d
import backend
from program import Program, main_window, sign_in, login_entries


def main():
    account = backend.create_account("E2E Session Ltd")
    p = Program("first")
    try:
        sign_in(p.app, account["email"], account["password"], remember=True)
        p.close(within_s=2.0)
        session = os.path.join(os.environ["HOME"], ".tarnwick", "session.json")
        if not os.path.exists(session):
            raise d.E2EFailure("no remembered session was written")
        with open(session, "rb") as f:
            stored = json.loads(f.read())
        # Protected by the keyring: the file holds only the protected blob, and that
        # blob is not the tokens' JSON.
        blob = base64.b64decode(stored.get("data", ""))
        if not stored.get("protection") or not blob or b"refresh_token" in blob or blob.lstrip().startswith(b"{"):
            raise d.E2EFailure(f"the remembered session is not stored protected: {sorted(stored)}")
    finally:
        p.kill()

    p = Program("remembered")
    try:
        p.app.find("label", contains="Signed in as")
        # The countdown opens the main window without any click.
        main_window(p.app, timeout=60)
        d.press(p.app.find("push button", "Sign Out"))
        d.press(p.app.find("push button", "Yes"))
        login_entries(p.app)
        p.close(within_s=2.0)
    finally:
        p.kill()

    p = Program("signed-out")
    try:
        login_entries(p.app)
        if p.app.all("label", contains="Signed in as"):
            raise d.E2EFailure("the login window offers a remembered session after sign-out")
        # Long enough for a countdown of four seconds to have opened the main window.
        t0 = time.monotonic()
        while time.monotonic() - t0 < 6:
            if p.app.all("push button", "Sign Out"):
                raise d.E2EFailure("the program signed in by itself after sign-out")
            time.sleep(0.2)
        p.close(within_s=2.0)
    finally:
        p.kill()
    print("e2e session: remembered sign-in, sign-out and restart behaved")


if __name__ == "__main__":
    try:
        main()
    except d.E2EFailure as e:
        print(f"e2e session: FAILED: {e}", file=sys.stderr)
        sys.exit(1)
