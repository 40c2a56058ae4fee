#!/usr/bin/env python3
"""The slowest tests of one ctest run, with their time and its share of their timeout.

Usage: slowest-tests.py <title> <tests.json> <results.xml> <default timeout seconds> [count]

<tests.json> is what `ctest --show-only=json-v1` printed for the run's tests (their TIMEOUT
properties), <results.xml> what its `--output-junit` wrote; a test without a timeout of its own
has the run's default (ctest --timeout). A test over a third of its timeout is marked: a slower
or busier machine would take it past."""

import json
import sys
import xml.etree.ElementTree as ElementTree


def timeouts(listing_path, default_seconds):
    with open(listing_path) as listing:
        tests = json.load(listing).get("tests", [])
    found = {}
    for test in tests:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        found[test["name"]] = float(properties.get("TIMEOUT", default_seconds)) or default_seconds
    return found


def minutes(seconds):
    whole = round(seconds)
    return f"{whole // 60}:{whole % 60:02d}"


def main():
    if len(sys.argv) not in (5, 6):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    title, listing_path, results_path, default = sys.argv[1:5]
    count = int(sys.argv[5]) if len(sys.argv) == 6 else 8
    limits = timeouts(listing_path, float(default))
    times = [(float(case.get("time", 0)), case.get("name"), case.get("status", ""))
             for case in ElementTree.parse(results_path).getroot().iter("testcase")]
    slowest = sorted(times, reverse=True)[:count]
    heading = title + ": the slowest tests"
    width = max([len(heading) - 2] + [len(name) for _, name, _ in slowest])
    print(f"{heading:<{width + 2}} {'time':>6} {'timeout':>8} {'share':>6}")
    for seconds, name, status in slowest:
        limit = limits.get(name, float(default))
        share = seconds / limit
        notes = [] if status == "run" else [status]
        if share > 1 / 3:
            notes.append("over a third of its timeout")
        print(f"  {name:<{width}} {minutes(seconds):>6} {minutes(limit):>8} {share:>6.0%}  {', '.join(notes)}".rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
