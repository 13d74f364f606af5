"""The road of one weighing, through the real program's own windows, as a user
goes it: sign in with "Remember me", Settings (watch folder, mapping from a
sample CSV, save), a weighbridge CSV dropped into the folder, "▶  Start Sync",
entries in the feed, the silent auto-match, "▶  Submit Assigned", the WTN on
Waste Movements, "⟳  Submit Now" on DWT Submit and the record shown as
"Submitted"; then close, start again and the remembered session signs in by
itself; sign out, start again, and it does not."""
import base64
import datetime
import json
import os
import sys
import time

import atspi_driver as d
import backend
from program import Program, WORK, first, login_entries, main_window, nav, sign_in

COMPANY = "Roadtest Recycling Ltd"
HEADER = "Ticket,Date In,Date Out,Company,Haulier,Product,EWC,Vehicle,Gross,Tare,Net,Comments"
# Settings field caption -> the sample's column it is mapped to.
MAPPING = {"Ticket ID": 0, "Date In": 1, "Date Out": 2, "Company Name": 3, "Haulier/Carrier": 4,
           "Product/Waste Name": 5, "EWC Code": 6, "Vehicle Reg": 7, "Gross Weight": 8, "Tare Weight": 9,
           "Net Weight": 10, "Comments/Notes": 11}


def csv_rows(tickets):
    today = datetime.date.today().strftime("%d/%m/%Y")
    out = [HEADER]
    for i, t in enumerate(tickets, 1):
        out.append(f"{t},{today} 08:1{i},{today} 08:3{i},Roadtest Builders Ltd,Roadtest Haulage Ltd,"
                   f"Mixed construction waste,17 09 04,AB12 CDE,{18000 + i},{9000 + i},{9000},Road test {i}")
    return "\r\n".join(out) + "\r\n"


def choose_file(app, path):
    """Answers the program's file picker by typing the path, as a keyboard user does."""
    entry = first(app, "text", r"file\s*name")
    d.set_text(entry, path)
    d.press(app.find("push button", "Open"))
    app.gone("push button", "Open")


def set_combo_to_column(app, caption, column):
    combo = d.wait_for(f"the mapping box {caption!r}",
                       lambda: next((n for n in app.all("combo box", only_showing=False)
                                     if d.name(n) == caption), None))
    # The box is editable: its own entry takes the choice's text, as typing it would.
    entry = d.wait_for(f"the entry of {caption!r}",
                       lambda: next((n for n in d.walk(combo) if d.role(n) == "text"), None))
    wanted = f"{column} —"
    items = [d.name(n) for n in d.walk(combo) if d.role(n) in ("list item", "menu item")]
    choice = next((t for t in items if t.startswith(wanted)), str(column))
    d.set_text(entry, choice)


def settings(app, watch, sample):
    d.press(app.find("push button", "Settings"))
    d.set_text(first(app, "text", r"^watch folder$"), watch)
    d.press(app.find("push button", "Load Sample CSV"))
    choose_file(app, sample)
    first(app, "label", r"column|row", timeout=30)
    for caption, column in MAPPING.items():
        set_combo_to_column(app, caption, column)
    d.set_text(first(app, "text", r"skip rows"), "1")
    d.set_text(first(app, "text", r"auto-poll every"), "0.1")
    d.press(app.find("push button", "Save Settings"))
    first(app, "label", r"^✓ Saved")
    stored = json.load(open(os.path.join(os.environ["HOME"], ".tarnwick", "settings.json")))
    want = {"watch_folder": watch, "csv_skip_rows": 1, "col_idx_ticket_id": 0, "col_idx_net_weight": 10,
            "poll_interval_minutes": 0.1}
    got = {k: stored.get(k) for k in want}
    if got != want:
        raise d.E2EFailure(f"settings stored {got}, expected {want}")


def switch_on(app, name_text):
    sw = d.wait_for(f"the switch {name_text!r}",
                    lambda: next((n for n in app.all() if d.name(n) == name_text
                                  and d.role(n) in ("check box", "toggle button", "push button")), None))
    if not sw.getState().contains(d.pyatspi.STATE_CHECKED):
        d.press(sw)
        d.wait_for(f"{name_text!r} on", lambda: sw.getState().contains(d.pyatspi.STATE_CHECKED))


def answer(app, button):
    d.press(app.find("push button", button))


def road(account):
    watch = os.path.join(WORK, "watch")
    os.makedirs(watch, exist_ok=True)
    sample = os.path.join(WORK, "sample.csv")
    with open(sample, "w", newline="") as f:
        f.write(csv_rows(["SAMPLE-1", "SAMPLE-2"]))
    tickets = [f"ROAD-{os.getpid()}-{i}" for i in (1, 2)]

    p = Program("road")
    try:
        sign_in(p.app, account["email"], account["password"], remember=True)
        settings(p.app, watch, sample)

        nav(p.app, "Sync")
        switch_on(p.app, "Auto-match on sync")
        drop = os.path.join(watch, "weighbridge_road.csv")
        with open(drop + ".part", "w", newline="") as f:
            f.write(csv_rows(tickets))
        os.rename(drop + ".part", drop)
        # Finished a while ago, as far as the folder watch can tell (it holds back a file still being written).
        past = time.time() - 60
        os.utime(drop, (past, past))
        d.press(p.app.find("push button", "▶  Start Sync"))
        for t in tickets:
            first(p.app, None, t, timeout=120)  # the feed's entry, then the review row
        # The silent auto-match after the reload assigns the template to both rows.
        d.wait_for("both rows matched to the template", lambda: len(
            [n for n in p.app.all(only_showing=False) if d.name(n) == "Roadtest mixed C&D"
             and d.role(n) in ("table cell", "label")]) >= 2, timeout=120)
        d.press(p.app.find("push button", "▶  Submit Assigned"))
        answer(p.app, "Yes")
        first(p.app, "label", r"Created 2 WTNs\.", timeout=120)
        answer(p.app, "OK")
        notes = [r[0] for r in backend.sql(
            "select note_number from public.wtn_notes where primary_admin_id = :'p1'::uuid order by 1;",
            account["id"])]
        if len(notes) != 2:
            raise d.E2EFailure(f"WTNs created: {notes}")
        staged = backend.sql("select distinct status from public.wtn_import_staging "
                             "where primary_admin_id = :'p1'::uuid;", account["id"])
        if staged != [["imported"]]:
            raise d.E2EFailure(f"staged rows left as {staged}")

        # Both pages loaded once when the window opened; a user refreshes them.
        nav(p.app, "Waste Movements")
        d.press(p.app.find("push button", "↺  Refresh"))
        first(p.app, None, notes[0], timeout=60)

        nav(p.app, "DWT Submit")
        d.press(p.app.find("push button", "↺  Refresh"))
        first(p.app, None, notes[0], timeout=60)
        d.press(p.app.find("push button", "⟳  Submit Now"))
        d.wait_for("the run to end", lambda: backend.sql(
            "select count(*) from public.wtn_notes where primary_admin_id = :'p1'::uuid "
            "and dwt_status = 'submitted';", account["id"]) == [["2"]], timeout=120)
        d.press(p.app.find("push button", "↺  Refresh"))
        d.press(p.app.find("radio button", "Submitted"))
        d.wait_for("the movements shown as Submitted", lambda: len(
            [n for n in p.app.all(only_showing=False) if d.name(n) == "Submitted"
             and d.role(n) != "radio button"]) >= 2, timeout=120)
        p.close(within_s=2.0)
    except d.E2EFailure as e:
        raise p.failure(e) from e
    finally:
        p.kill()
    return notes


def remembered_then_signed_out():
    session = os.path.join(os.environ["HOME"], ".tarnwick", "session.json")
    stored = json.load(open(session))
    # Protected by the keyring: the file holds only the protected blob, not the tokens' JSON.
    blob = base64.b64decode(stored.get("data", ""))
    if not stored.get("protection") or not blob or b"refresh_token" in blob or blob.lstrip().startswith(b"{"):
        raise d.E2EFailure(f"the remembered session is not stored protected: {sorted(stored)}")

    p = Program("remembered")
    try:
        p.app.find("label", contains="Signed in as")
        main_window(p.app, timeout=60)  # the countdown opens it without a click
        d.press(p.app.find("push button", "Sign Out"))
        answer(p.app, "Yes")
        login_entries(p.app)
        p.close(within_s=2.0)
    except d.E2EFailure as e:
        raise p.failure(e) from e
    finally:
        p.kill()

    p = Program("signed-out")
    try:
        login_entries(p.app)
        if p.app.all("label", contains="Signed in as"):
            raise d.E2EFailure("the login window offers a remembered session after sign-out")
        # Longer than the four-second countdown a remembered session would run.
        end = time.monotonic() + 6
        while time.monotonic() < end:
            if p.app.all("push button", "Sign Out"):
                raise d.E2EFailure("the program signed in by itself after sign-out")
            time.sleep(0.2)
        p.close(within_s=2.0)
    except d.E2EFailure as e:
        raise p.failure(e) from e
    finally:
        p.kill()


def main():
    account = backend.create_account(COMPANY, "road_fixture.sql")
    notes = road(account)
    remembered_then_signed_out()
    print(f"e2e road: CSV → staged → matched → {', '.join(notes)} → Submitted; remembered sign-in and sign-out behaved")


if __name__ == "__main__":
    try:
        main()
    except d.E2EFailure as e:
        print(f"e2e road: FAILED: {e}", file=sys.stderr)
        sys.exit(1)
