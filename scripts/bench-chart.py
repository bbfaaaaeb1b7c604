#!/usr/bin/env python3
"""Draws the benchmark figures as a bar chart (SVG), from the benchmarks' own
JSON output:

    scripts/bench.sh            # writes build-bench/bench.json and build-bench/whole/*.json
    scripts/bench-chart.py build-bench/bench.json docs/bench.svg build-bench/whole/t-256.json ...

Every benchmark of devade_bench named GROUP/CONTENDER[/SAMPLE] that reports
bytes_per_second becomes one bar (MB/s, more is better); bars are grouped by
GROUP and SAMPLE, so each figure stands beside its peers', and each group has
its own scale. With repetitions, the best run of each is used. Each further file is a
hyperfine JSON export: its commands become one group of bars, the fastest
run of each in seconds (less is better).
"""
import json
import sys
from collections import OrderedDict
from xml.sax.saxutils import escape

COLOURS = {"devade": "#1f6fb4", "./setup": "#1f6fb4", "libdeflate": "#e07b1a", "zlib": "#4a9a3a",
           "gzip": "#4a9a3a"}
OTHER_COLOUR = "#888888"


def figures(path):
    with open(path) as f:
        data = json.load(f)
    rows = [b for b in data["benchmarks"] if "bytes_per_second" in b]
    # With repetitions, the best run of each (the "max" row), as the
    # benchmark's own summary takes it.
    best = [b for b in rows if b.get("aggregate_name") == "max"]
    if best:
        rows = best
    # In the order of registration, whatever order the runs were interleaved in.
    rows.sort(key=lambda b: b.get("family_index", 0))
    groups = OrderedDict()
    for b in rows:
        name = b.get("run_name", b["name"])
        parts = name.split("/")
        if len(parts) < 2:
            continue
        group = parts[0] + (" " + "/".join(parts[2:]) if len(parts) > 2 else "")
        contender = "devade" + parts[1][4:] if parts[1].startswith("ours") else parts[1]
        groups.setdefault(group + " (MB/s)", []).append((contender, b["bytes_per_second"] / 1e6))
    return groups


def whole_program(path, groups):
    with open(path) as f:
        data = json.load(f)
    title = "whole program: " + " vs ".join(r["command"] for r in data["results"]) + " (s)"
    # The fastest run, as for the benchmarks above.
    groups[title] = [(r["command"].split()[0], r["min"]) for r in data["results"]]


def colour(contender):
    for key, value in COLOURS.items():
        if contender.startswith(key):
            return value
    return OTHER_COLOUR


def draw(groups, out):
    bar_h, gap, label_w, chart_w = 16, 14, 260, 460
    height = 40 + sum(len(v) * bar_h + gap + 18 for v in groups.values())
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{label_w + chart_w + 90}" '
           f'height="{height}" font-family="sans-serif" font-size="12">',
           '<text x="10" y="22" font-size="15" font-weight="bold">'
           'DEVADE beside libdeflate, zlib and gzip</text>']
    y = 40
    for group, bars in groups.items():
        svg.append(f'<text x="10" y="{y + 12}" font-weight="bold">{escape(group)}</text>')
        y += 18
        top = max((value for _, value in bars), default=1) or 1
        for contender, mbs in bars:
            w = max(1, int(chart_w * mbs / top))
            svg.append(f'<text x="20" y="{y + 12}">{escape(contender)}</text>')
            svg.append(f'<rect x="{label_w}" y="{y}" width="{w}" height="{bar_h - 3}" '
                       f'fill="{colour(contender)}"/>')
            figure = f"{mbs:,.0f}" if mbs >= 10 else f"{mbs:.3f}"
            svg.append(f'<text x="{label_w + w + 6}" y="{y + 12}">{figure}</text>')
            y += bar_h
        y += gap
    svg.append('</svg>')
    with open(out, "w") as f:
        f.write("\n".join(svg) + "\n")


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: bench-chart.py BENCH.json OUT.svg [HYPERFINE.json...]")
    groups = figures(sys.argv[1])
    for path in sys.argv[3:]:
        whole_program(path, groups)
    draw(groups, sys.argv[2])


if __name__ == "__main__":
    main()
