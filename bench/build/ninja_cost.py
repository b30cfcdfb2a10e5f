#!/usr/bin/env python3
"""Cost of a build per target from ninja's log (build/.ninja_log), compile and link apart.

    python3 bench/build/ninja_cost.py build/.ninja_log [--top N] [--build-dir DIR]

Reads the last build session of the log (ninja appends; a session starts where the start times go
back to near zero), counts each edge once (an edge with several outputs has one line per output)
and sums its duration (wall time of the step; with a full machine this approximates its processor
time). Prints markdown: the totals by kind of target and by kind of step, then the N most costly
targets.
"""
import argparse
import collections
import os
import re
import sys


def edges_of(path):
    lines = [l.rstrip("\n").split("\t") for l in open(path) if not l.startswith("#")]
    rows = [(int(s), int(e), out, h) for s, e, _m, out, h in lines]
    # Each build session's lines are appended in finishing order; a new session starts when the
    # end time falls far below the previous line's.
    sessions, cur, last_end = [], [], -1
    for r in rows:
        if cur and r[1] < last_end - 60000 and r[0] < 5000:
            sessions.append(cur)
            cur = []
        cur.append(r)
        last_end = max(last_end, r[1]) if cur[:-1] else r[1]
    sessions.append(cur)
    edges = {}
    for s, e, out, h in sessions[-1]:
        edges.setdefault((s, e, h), []).append(out)
    return edges


def classify(outputs, build_dir):
    out = outputs[0]
    if build_dir and out.startswith(build_dir + "/"):
        out = out[len(build_dir) + 1:]
    m = re.match(r"(.*?)/?CMakeFiles/([^/]+)\.dir/(.*)$", out)
    if m and out.endswith(".o"):
        folder, target, src = m.groups()
        return target, folder, "compile"
    m = re.match(r"(.*?)/?([^/]+)_autogen/", out)
    if m:
        return m.group(2), m.group(1), "moc/rcc"
    if "cmake.verify_globs" in out or out.endswith("build.ninja"):
        return "(cmake)", "", "other"
    base = os.path.basename(out)
    folder = os.path.dirname(out)
    name = re.sub(r"^lib", "", re.sub(r"\.(a|so)(\.[0-9.]+)?$", "", base))
    if re.search(r"\.(a|so)(\.[0-9.]+)?$", base) or folder in ("bin", "tests", "bench", "fuzz") or "/" not in out:
        return name, folder, "link"
    return name, folder, "other"


def family(target, folder):
    if folder.startswith("bench") or target.startswith("bench_"):
        return "benchmarks"
    if target.startswith("fuzz_"):
        return "fuzz targets"
    if folder.startswith("tests") or target.startswith("test_") or target.endswith("_test") \
            or target.startswith("fake_") or target.startswith("qv_test"):
        return "test programs"
    return "product (libraries, application, tools)"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("log")
    ap.add_argument("--top", type=int, default=40)
    ap.add_argument("--build-dir", default=None)
    a = ap.parse_args()
    build_dir = a.build_dir or os.path.dirname(os.path.abspath(a.log))
    edges = edges_of(a.log)
    per_target = collections.defaultdict(lambda: collections.Counter())
    target_family = {}
    by_family = collections.defaultdict(collections.Counter)
    wall = max(e for _s, e, _h in edges) - min(s for s, _e, _h in edges)
    total = 0
    for (s, e, _h), outs in edges.items():
        d = (e - s) / 1000.0
        target, folder, kind = classify(outs, build_dir)
        fam = family(target, folder)
        if kind == "moc/rcc":
            kind = "other"
        per_target[target][kind] += d
        per_target[target]["steps"] += 1
        target_family[target] = fam
        by_family[fam][kind] += d
        by_family[fam]["steps"] += 1
        total += d
    kinds = ["compile", "link", "other"]
    print(f"{len(edges)} steps, wall {wall / 1000:.0f} s, sum of step times {total:.0f} s\n")
    print("| part | steps | compile s | link s | other s | share of sum |")
    print("|---|---:|---:|---:|---:|---:|")
    for fam, c in sorted(by_family.items(), key=lambda kv: -sum(kv[1][k] for k in kinds)):
        t = sum(c[k] for k in kinds)
        print(f"| {fam} | {c['steps']} | {c['compile']:.0f} | {c['link']:.0f} | {c['other']:.0f} | "
              f"{100 * t / total:.0f} % |")
    allc = collections.Counter()
    for c in by_family.values():
        allc.update(c)
    t = sum(allc[k] for k in kinds)
    print(f"| all | {allc['steps']} | {allc['compile']:.0f} | {allc['link']:.0f} | {allc['other']:.0f} | 100 % |")
    comp = sum(by_family[f]["compile"] for f in by_family)
    tcomp = by_family["test programs"]["compile"]
    print(f"\nCompiling test programs: {100 * tcomp / comp:.0f} % of all compile time; linking: "
          f"{100 * allc['link'] / total:.0f} % of the sum.\n")
    print("| target | part | steps | compile s | link s | other s | total s |")
    print("|---|---|---:|---:|---:|---:|---:|")
    rows = sorted(per_target.items(), key=lambda kv: -sum(kv[1][k] for k in kinds))
    for target, c in rows[: a.top]:
        t = sum(c[k] for k in kinds)
        print(f"| {target} | {target_family[target].split(' ')[0]} | {c['steps']} | {c['compile']:.1f} | "
              f"{c['link']:.1f} | {c['other']:.1f} | {t:.1f} |")


if __name__ == "__main__":
    sys.exit(main())
