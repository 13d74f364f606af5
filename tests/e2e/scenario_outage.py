"""The program under a failing backend, as a user meets it.

1. Every data request hangs: the window keeps answering while pages are switched
   and typed into (each accessibility query is answered on the program's GUI
   thread, so its round trip shows how long that thread was busy), the pages say
   that they are waiting or why they failed, and closing the window ends the
   process within 2 s.
2. The backend drops every insert into the Import queue without an answer: the
   folder watch keeps the file in place and says it will retry, and the next
   pass that gets through stages every row once."""
import json
import os
import statistics
import sys
import time

import atspi_driver as d
import backend
from program import Program, WORK, first, main_window, nav, sign_in

PAGES = ["Waste Movements", "DWT Submit", "Vehicles", "Customers", "Wastes", "Import Templates", "Sync"]
latencies = []


def probe_for(app, seconds):
    root = d.wait_for("the main window frame", lambda: next(iter(app.all("frame")), None))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        latencies.append(d.responsiveness_probe(app, root))
        time.sleep(0.02)


def waiting_or_failed(app, what, patterns):
    return first(app, "label", "|".join(patterns), timeout=60)


def hanging():
    account = backend.create_account("E2E Hanging Ltd")
    # Data requests hang for longer than this part takes (a 504 after it would open the
    # load-error box, which holds the main window's close as any modal box does);
    # sign-in and the user look-up still work.
    backend.add_fault(account["id"], "hang", count=500, hang_ms=120000, path_prefix="/rest/v1")
    p = Program("hanging")
    try:
        sign_in(p.app, account["email"], account["password"], remember=False)
        probe_for(p.app, 1.0)
        for label in PAGES:
            nav(p.app, label)
            probe_for(p.app, 0.5)
        d.press(p.app.find("push button", "Settings"))
        probe_for(p.app, 0.5)

        nav(p.app, "Waste Movements")
        waiting_or_failed(p.app, "movements", [r"^Loading…$", r"^Error loading movements: "])
        search = first(p.app, "text", r"search")
        d.wait_for("the search entry to take the focus",
                   lambda: d.focus(search, p.proc.pid) or search.getState().contains(d.pyatspi.STATE_FOCUSED), timeout=20)
        d.type_text("acme")
        probe_for(p.app, 0.5)
        nav(p.app, "DWT Submit")
        waiting_or_failed(p.app, "DWT records", [r"^Loading…$", r"^Error loading DWT records: "])
        nav(p.app, "Sync")
        waiting_or_failed(p.app, "import review", [r"Loading…", r"Error: "])
        probe_for(p.app, 0.5)
        elapsed = p.close(within_s=2.0)
    finally:
        p.kill()
    worst = max(latencies)
    print(f"e2e outage: {len(latencies)} accessibility round trips while every request hung: "
          f"median {statistics.median(latencies):.1f} ms, max {worst:.1f} ms; closed in {elapsed:.2f} s")
    # A network call on the GUI thread would hold it for the whole hang; the bound
    # is generous so a loaded machine's scheduling never fails the test.
    if worst > 3000:
        raise d.E2EFailure(f"the GUI thread was busy for {worst:.0f} ms while requests hung")


def refused_inserts():
    account = backend.create_account("E2E Outage Ltd")
    watch = os.path.join(WORK, "watch")
    os.makedirs(watch, exist_ok=True)
    settings_dir = os.path.join(os.environ["HOME"], ".tarnwick")
    os.makedirs(settings_dir, exist_ok=True)
    mapping = {"col_idx_ticket_id": 0, "col_idx_date_in": 1, "col_idx_company_name": 2,
               "col_idx_product_name": 3, "col_idx_net_weight": 4}
    settings = {"watch_folder": watch, "csv_skip_rows": 1, "auto_poll_enabled": True,
                "poll_interval_minutes": 0.05, **mapping}
    with open(os.path.join(settings_dir, "settings.json"), "w") as f:
        json.dump(settings, f, indent=2)
    tickets = [f"OUT-{os.getpid()}-{i}" for i in range(1, 4)]
    rows = ["Ticket,Date In,Company,Product,Net"] + [f"{t},21/12/2026 09:0{i},Outage Builders,Soil,{1000 * i}"
                                                   for i, t in enumerate(tickets, 1)]
    csv = os.path.join(watch, "weighbridge_outage.csv")
    # Staging requests into the Import queue (stage_rows: the ticket check and the
    # insert in one) get no answer, twice; reads still work.
    backend.add_fault(account["id"], "close", count=2, path_prefix="/rest/v1/rpc/stage_rows", method="POST")
    p = Program("refused")
    try:
        sign_in(p.app, account["email"], account["password"], remember=False)
        with open(csv + ".part", "w") as f:
            f.write("\r\n".join(rows) + "\r\n")
        os.rename(csv + ".part", csv)
        d.press(p.app.find("push button", contains="Start Sync"))
        first(p.app, None, r"will be retried", timeout=120)
        if not os.path.exists(csv):
            raise d.E2EFailure("the file left the watch folder during the outage")
        processed = os.path.join(watch, "processed")
        d.wait_for("the file in processed", lambda: any(n.startswith("weighbridge_outage") for n in os.listdir(processed)),
                   timeout=180)
        staged = backend.sql("select mapped_data->>'ticket_id' from public.wtn_import_staging "
                             "where primary_admin_id = :'p1'::uuid order by 1;", account["id"])
        got = [r[0] for r in staged]
        if got != sorted(tickets):
            raise d.E2EFailure(f"staged tickets {got}, expected each of {sorted(tickets)} once")
        p.close(within_s=2.0)
    finally:
        p.kill()
    print("e2e outage: the folder watch kept the file through the outage and then staged every row once")


def main():
    hanging()
    refused_inserts()


if __name__ == "__main__":
    try:
        main()
    except d.E2EFailure as e:
        print(f"e2e outage: FAILED: {e}", file=sys.stderr)
        sys.exit(1)
