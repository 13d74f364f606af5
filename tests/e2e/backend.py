"""The local backend as the scenarios need it: throwaway accounts made in SQL,
the fault endpoint, and reads to check what the program wrote."""
import json
import os
import secrets
import subprocess
import urllib.request

URL = os.environ["TARNWICK_SUPABASE_URL"].rstrip("/")
DB_URL = os.environ["TARNWICK_DB_URL"]
FAULT_SECRET = os.environ.get("TARNWICK_FAULT_SECRET", "")


def sql(query, *params):
    """Runs one statement with psql variables as bound text values; gives the rows as lists of text."""
    args = ["psql", DB_URL, "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1"]
    for i, p in enumerate(params, 1):
        args += ["-v", f"p{i}={p}"]
    out = subprocess.run(args, input=query, capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in out.splitlines() if line]


def create_account(company, fixture=None):
    email = f"e2e-{secrets.token_hex(6)}@test.tarnwick.local"
    password = "pw-" + secrets.token_hex(10)
    uid = sql(
        "insert into auth.users (email, encrypted_password) "
        "values (:'p1', extensions.crypt(:'p2', extensions.gen_salt('bf', 4))) returning id::text;",
        email, password)[0][0]
    if fixture:
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run(["psql", DB_URL, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", f"uid={uid}",
                        "-v", f"company={company}", "-f", os.path.join(here, fixture)],
                       capture_output=True, text=True, check=True)
    else:
        sql("insert into public.a_tw_profiles (id, company_name) values (:'p1'::uuid, :'p2');", uid, company)
    return {"email": email, "password": password, "id": uid}


def _admin(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(URL + path, data=data, method=method,
                                 headers={"X-Fault-Secret": FAULT_SECRET, "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read() or b"null")


def add_fault(user_id, action, count, hang_ms=10000, path_prefix="", method=""):
    if not FAULT_SECRET:
        raise RuntimeError("the local backend runs without fault injection (TARNWICK_DEVSERVER_FAULTS=1)")
    return _admin("POST", "/__admin/faults", {"user_id": user_id, "action": action, "count": count,
                                              "hang_ms": hang_ms, "path_prefix": path_prefix,
                                              "method": method})
