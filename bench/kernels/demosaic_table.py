#!/usr/bin/env python3
"""Turns the JSON output of bench_demosaic_methods (--benchmark_out=FILE) into the Markdown
tables of RESULTS.md: per frame size, each implementation's CPU time per frame (ms) and PSNR (dB)
for the four patterns, and their means."""
import json
import re
import sys
from collections import defaultdict

PATTERNS = ["GRBG", "RGGB", "BGGR", "GBRG"]
ORDER = [("Ours", "bilinear"), ("Ours", "gradient"), ("Ours", "edge"), ("Ours", "ahd"),
         ("LibRaw", "linear"), ("LibRaw", "vng"), ("LibRaw", "ppg"), ("LibRaw", "ahd"),
         ("OpenCv", "bilinear"), ("OpenCv", "edge_aware"), ("OpenCv", "vng")]
NAMES = {("Ours", "bilinear"): "ours, method 0 bilinear", ("Ours", "gradient"): "ours, method 1 gradient-based",
         ("Ours", "edge"): "ours, method 2 edge-directed", ("Ours", "ahd"): "ours, method 3 AHD",
         ("LibRaw", "linear"): "LibRaw linear", ("LibRaw", "vng"): "LibRaw VNG", ("LibRaw", "ppg"): "LibRaw PPG",
         ("LibRaw", "ahd"): "LibRaw AHD", ("OpenCv", "bilinear"): "OpenCV Bayer2BGR",
         ("OpenCv", "edge_aware"): "OpenCV Bayer2BGR_EA", ("OpenCv", "vng"): "OpenCV Bayer2BGR_VNG (one row moved)"}

data = json.load(open(sys.argv[1]))
rows = defaultdict(dict)
for b in data["benchmarks"]:
    m = re.match(r"BM_(\w+)/(\w+)/(\d+)/(\d+)/(\d)", b["name"])
    if not m or b.get("error_occurred"):
        continue
    lib, kind, w, h, p = m.groups()
    scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
    rows[(int(w), int(h))][(lib, kind, int(p))] = (b["cpu_time"] * scale, b.get("psnr", float("nan")))

for size in sorted(rows):
    r = rows[size]
    print(f"\n### {size[0]}x{size[1]}\n")
    print("| implementation | " + " | ".join(f"{p} ms | {p} dB" for p in PATTERNS) + " | mean ms | mean dB |")
    print("|---|" + "---|---|" * len(PATTERNS) + "---|---|")
    for key in ORDER:
        cells, ts, qs = [], [], []
        for p in range(4):
            if (key[0], key[1], p) in r:
                t, q = r[(key[0], key[1], p)]
                cells.append(f"{t:.3g} | {q:.2f}")
                ts.append(t)
                qs.append(q)
            else:
                cells.append("- | -")
        mean = f"{sum(ts) / len(ts):.3g} | {sum(qs) / len(qs):.2f}" if ts else "- | -"
        print(f"| {NAMES[key]} | " + " | ".join(cells) + f" | {mean} |")
