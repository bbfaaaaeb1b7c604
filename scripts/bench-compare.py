#!/usr/bin/env python3
"""Runs two builds' benchmarks side by side and prints after / before.

    bench-compare.py BEFORE_BUILD AFTER_BUILD WORK_DIR

Called by scripts/bench-compare.sh, which builds both and makes the
self-extractors.  Two parts, each run in rounds that alternate the builds
(before, after; then after, before; ...), the best of all rounds kept:

  micro  each build's devade_bench, whole runs with its repetitions
         interleaved at random; rows are matched by benchmark name (names of
         one build alone are listed apart) and compared by their best
         throughput.
  whole  hyperfine, one run of each build per round: the module's -t and -x
         of the same archive behind each build's module, devade-unpack's -t
         and -x of one self-extractor with each build's tool (and on one
         thread, where only one build's tool has threads); compared by the
         fastest wall time.

A row whose ratio lies outside the noise band (+-3 %) is run again, alone,
for as many more rounds, up to BENCH_RETRIES times: on a shared machine a
disturbance only ever slows a run down, so a true difference stays and a
slow spell goes.  The tables go to standard output and, as Markdown, to
WORK_DIR/compare.md.

Environment: BENCH_ROUNDS (rounds, default 5), BENCH_REPS (devade_bench
repetitions per run, default 3), BENCH_MIN_TIME (its --benchmark_min_time,
default 0.2s), BENCH_FILTER (its --benchmark_filter), BENCH_RETRIES (default
2), BENCH_MICRO / BENCH_WHOLE (0 skips the part), BENCH_RENAME (the
baseline's benchmark names mapped to the working tree's, "old=new,..." on
name prefixes), BENCH_MIB (the self-extractor's size, for the labels).
"""
import json
import math
import os
import re
import subprocess
import sys

NOISE = 0.03


def env_int(name, default):
    return int(os.environ.get(name, default))


ROUNDS = env_int("BENCH_ROUNDS", 5)
REPS = env_int("BENCH_REPS", 3)
RETRIES = env_int("BENCH_RETRIES", 2)
MIN_TIME = os.environ.get("BENCH_MIN_TIME", "0.2s")
RENAME = [tuple(p.split("=", 1)) for p in os.environ.get("BENCH_RENAME", "").split(",") if "=" in p]
SIDES = ("before", "after")


def order(round_no):
    return SIDES if round_no % 2 == 0 else SIDES[::-1]


def outside(ratio):
    return abs(ratio - 1.0) > NOISE


def mapped(name):
    for old, new in RENAME:
        if name.startswith(old):
            return new + name[len(old):]
    return name


def unmapped(name):
    for old, new in RENAME:
        if name.startswith(new):
            return old + name[len(new):]
    return name


# --- micro-benchmarks -------------------------------------------------------

def micro_round(builds, work, tag, name_filter, best):
    for side in order(tag[1]):
        out = os.path.join(work, f"micro-{side}-{tag[0]}-{tag[1]}.json")
        cmd = [os.path.join(builds[side], "bench", "devade_bench"), f"--benchmark_repetitions={REPS}",
               "--benchmark_enable_random_interleaving=true", f"--benchmark_min_time={MIN_TIME}",
               f"--benchmark_out={out}", "--benchmark_out_format=json"]
        if name_filter:
            cmd.append(f"--benchmark_filter={name_filter}")
        with open(os.path.join(work, f"micro-{side}.log"), "a") as log:
            subprocess.run(cmd, stdout=log, stderr=subprocess.STDOUT, check=True)
        with open(out) as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            if b.get("run_type") != "iteration" or b.get("error_occurred") or "bytes_per_second" not in b:
                continue
            name = b["run_name"] if "run_name" in b else b["name"]
            if side == "before":
                name = mapped(name)
            rate = b["bytes_per_second"]
            if rate > best[side].get(name, 0.0):
                best[side][name] = rate


def micro(builds, work):
    best = {"before": {}, "after": {}}
    user_filter = os.environ.get("BENCH_FILTER", "")
    for r in range(ROUNDS):
        print(f"micro-benchmarks, round {r + 1} of {ROUNDS}", file=sys.stderr, flush=True)
        micro_round(builds, work, ("all", r), user_filter, best)
    for retry in range(RETRIES):
        common = [n for n in best["after"] if n in best["before"]]
        noisy = [n for n in common if outside(best["after"][n] / best["before"][n])]
        if not noisy:
            break
        # Both builds get the names each of them knows (they differ only
        # under BENCH_RENAME).
        pattern = "^(" + "|".join(re.escape(n) for n in noisy + [unmapped(n) for n in noisy]) + ")$"
        for r in range(ROUNDS):
            print(f"micro-benchmarks again, {len(noisy)} rows outside the noise band, round {r + 1} of {ROUNDS}",
                  file=sys.stderr, flush=True)
            micro_round(builds, work, (f"retry{retry}", r), pattern, best)
    return best


def micro_table(best):
    lines = []
    names = sorted(n for n in best["after"] if n in best["before"])
    lines.append("| benchmark | before, MB/s | after, MB/s | after / before |")
    lines.append("|---|---:|---:|---:|")
    groups = {}
    for n in names:
        b, a = best["before"][n], best["after"][n]
        mark = " **" if outside(a / b) else ""
        lines.append(f"| {n} | {b / 1e6:.0f} | {a / 1e6:.0f} | {a / b:.3f}{mark} |")
        groups.setdefault(n.rsplit("/", 1)[0], []).append(a / b)
    # Per contender, the geometric mean of its rows' ratios.
    for g, ratios in groups.items():
        if len(ratios) > 1:
            mean = math.prod(ratios) ** (1 / len(ratios))
            lines.append(f"| {g}/*, geometric mean | | | {mean:.3f} |")
    for side in SIDES:
        other = SIDES[1 - SIDES.index(side)]
        alone = [n for n in best[side] if n not in best[other]]
        if alone:
            lines.append("")
            lines.append(f"In the {side} build only: " + ", ".join(alone))
    return lines


# --- whole program ----------------------------------------------------------

def whole_rows(builds, work):
    mib = os.environ.get("BENCH_MIB", "256")
    rows = []
    fresh = lambda d: f'sh -c "rm -rf {d} && mkdir {d}"'
    setup = {s: os.path.join(work, f"setup-{mib}-{s}") for s in SIDES}
    out = {s: os.path.join(work, f"out-{s}") for s in SIDES}
    for d in out.values():
        os.makedirs(d, exist_ok=True)
    unpack = {s: os.path.join(builds[s], "devade-unpack") for s in SIDES}
    rows.append((f"module -t, {mib} MiB", {s: (f"{setup[s]} -t", None) for s in SIDES}))
    rows.append((f"module -x, {mib} MiB", {s: (f"{setup[s]} -x -y -o {out[s]}/", fresh(out[s])) for s in SIDES}))
    # devade-unpack reads one self-extractor, the working tree's, with
    # either build's tool.
    rows.append((f"devade-unpack -t, {mib} MiB", {s: (f"{unpack[s]} -q -t {setup['after']}", None) for s in SIDES}))
    rows.append((f"devade-unpack -x, {mib} MiB",
                 {s: (f"{unpack[s]} -q --overwrite=always -C {out[s]} {setup['after']}", fresh(out[s]))
                  for s in SIDES}))
    # Where one build's tool decodes on several threads and the other's has
    # no such option, the same rows again with that tool on one thread: the
    # decoding beside the decoding.
    threaded = {s: "--threads" in subprocess.run([unpack[s], "--help"], capture_output=True, text=True).stdout
                for s in SIDES}
    if threaded["before"] != threaded["after"]:
        one = {s: " -T1" if threaded[s] else "" for s in SIDES}
        rows.append((f"devade-unpack -t, one thread, {mib} MiB",
                     {s: (f"{unpack[s]}{one[s]} -q -t {setup['after']}", None) for s in SIDES}))
        rows.append((f"devade-unpack -x, one thread, {mib} MiB",
                     {s: (f"{unpack[s]}{one[s]} -q --overwrite=always -C {out[s]} {setup['after']}", fresh(out[s]))
                      for s in SIDES}))
    return rows


def hyperfine_round(row, round_no, work, best):
    label, cmds = row
    sides = order(round_no)
    out = os.path.join(work, "hyperfine.json")
    cmd = ["hyperfine", "-N", "--runs", "1", "--output=null", "--style", "none", "--export-json", out]
    if any(cmds[s][1] for s in sides):
        for s in sides:
            cmd += ["--prepare", cmds[s][1] or "true"]
    cmd += [cmds[s][0] for s in sides]
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    with open(out) as f:
        results = json.load(f)["results"]
    for s, r in zip(sides, results):
        t = min(r["times"])
        if t < best[s].get(label, float("inf")):
            best[s][label] = t


def whole(builds, work):
    best = {"before": {}, "after": {}}
    rows = whole_rows(builds, work)
    # A first round of each, not counted, brings the files into the page
    # cache.
    for row in rows:
        hyperfine_round(row, 0, work, {"before": {}, "after": {}})
    for r in range(ROUNDS):
        print(f"whole program, round {r + 1} of {ROUNDS}", file=sys.stderr, flush=True)
        for row in rows:
            hyperfine_round(row, r, work, best)
    for _ in range(RETRIES):
        noisy = [row for row in rows if outside(best["after"][row[0]] / best["before"][row[0]])]
        if not noisy:
            break
        for r in range(ROUNDS):
            print(f"whole program again, {len(noisy)} rows outside the noise band, round {r + 1} of {ROUNDS}",
                  file=sys.stderr, flush=True)
            for row in noisy:
                hyperfine_round(row, r, work, best)
    return [row[0] for row in rows], best


def whole_table(labels, best):
    lines = ["| run | before, s | after, s | after / before |", "|---|---:|---:|---:|"]
    for label in labels:
        b, a = best["before"][label], best["after"][label]
        mark = " **" if outside(a / b) else ""
        lines.append(f"| {label} | {b:.3f} | {a:.3f} | {a / b:.3f}{mark} |")
    return lines


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    builds = {"before": sys.argv[1], "after": sys.argv[2]}
    work = sys.argv[3]
    report = []
    if os.environ.get("BENCH_MICRO", "1") == "1":
        report += ["Decoding and CRC micro-benchmarks, best of each (devade_bench):", ""]
        report += micro_table(micro(builds, work)) + [""]
    if os.environ.get("BENCH_WHOLE", "1") == "1":
        labels, best = whole(builds, work)
        report += ["Whole program, fastest wall time (hyperfine):", ""] + whole_table(labels, best) + [""]
    report.append(f"Best of {ROUNDS} rounds, builds alternating; ** outside +-{NOISE * 100:.0f} % "
                  f"after up to {RETRIES} more sets of rounds.")
    text = "\n".join(report) + "\n"
    with open(os.path.join(work, "compare.md"), "w") as f:
        f.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
