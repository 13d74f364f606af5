#!/usr/bin/env python3
# Resident kB per mapping of two /proc/PID/smaps copies, largest difference first.
#   TARNWICK_BENCH_SMAPS=/tmp/sm bench_ui memory   (writes /tmp/sm.program and /tmp/sm.bare)
#   bench/ui/smaps_diff.py /tmp/sm.program /tmp/sm.bare [rows]
import collections
import re
import sys


def load(path):
    out = collections.OrderedDict()
    name = None
    with open(path) as f:
        for line in f:
            m = re.match(r'^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$', line)
            if m:
                name = m.group(1) or '[anon]'
            elif line.startswith('Rss:'):
                out[name] = out.get(name, 0) + int(line.split()[1])
    return out


def main():
    a = load(sys.argv[1])
    b = load(sys.argv[2]) if len(sys.argv) > 2 else {}
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    print('%8d %8d %8d  total kB' % (sum(a.values()), sum(b.values()), sum(a.values()) - sum(b.values())))
    for k in sorted(set(a) | set(b), key=lambda k: -(a.get(k, 0) - b.get(k, 0)))[:rows]:
        print('%8d %8d %8d  %s' % (a.get(k, 0), b.get(k, 0), a.get(k, 0) - b.get(k, 0), k))


main()
