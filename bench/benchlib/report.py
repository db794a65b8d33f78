"""The machine and the report: results.md, results.json and the index."""
import datetime
import json
import os
import platform
import re
import subprocess

from .proc import read_text
from .settings import FIGURES


def command_output(*command):
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return ""


def machine():
    cpu = re.search(r"^model name\s*:\s*(.+)$", read_text("/proc/cpuinfo") or "", re.M)
    memory = re.search(r"MemTotal:\s+(\d+) kB", read_text("/proc/meminfo") or "")
    devices = sorted(os.listdir("/dev/dri")) if os.path.isdir("/dev/dri") else []
    return {
        "nproc": os.cpu_count(), "cpu": cpu.group(1) if cpu else "?",
        "memory_gib": round(int(memory.group(1)) / 2 ** 20, 1) if memory else None,
        "gpu": ", ".join(devices) or "none (no /dev/dri)", "kernel": platform.release(),
        "os": (re.search(r'^PRETTY_NAME="(.+)"', read_text("/etc/os-release") or "", re.M) or [None, "?"])[1],
        "webkitgtk": command_output("pkg-config", "--modversion", "webkit2gtk-4.1"),
        "chromium": command_output("chromium", "--version"),
        "surf": command_output("dpkg-query", "-W", "-f=${Version}", "surf"),
        "qtwebengine": command_output("dpkg-query", "-W", "-f=${Version}", "libqt5webenginecore5"),
    }


def number(value):
    if value is None:
        return "—"
    if abs(value) >= 100:
        return f"{value:.0f}"
    return f"{value:.3g}" if abs(value) >= 1 else f"{value:.2g}"


def label(name):
    return "chromium --app" if name == "chromium" else name


def markdown(run, comparisons, medians, programs):
    names = [p.name for p in programs]
    lines = [f"Run of {run['date']}: `{run['command']}`, {run['duration_min']:.0f} min.", "",
             f"- Machine: {run['machine']['nproc']} cores ({run['machine']['cpu']}), "
             f"{run['machine']['memory_gib']} GiB, GPU: {run['machine']['gpu']}; {run['machine']['os']}, "
             f"Linux {run['machine']['kernel']}; WebKitGTK {run['machine']['webkitgtk']}, "
             f"{run['machine']['chromium']}, surf {run['machine']['surf']}"
             + (f", QtWebEngine {run['machine']['qtwebengine']}" if run['machine'].get('qtwebengine') else "") + ".",
             f"- Load: `{run['uptime_before']}` before, `{run['uptime_after']}` after.",
             f"- Rounds, declared before the run: {run['rounds']}; order shuffled in every round (seed "
             f"{run['seed']}).",
             "- Compositing as decided: " + ", ".join(f"{n}: {d}" for n, d in run["decisions"].items()) + ".",
             "", "Medians over rounds (rounds with a value):", "",
             "| figure | " + " | ".join(map(label, names)) + " |", "|---|" + "---|" * len(names)]
    for figure, by_name in medians.items():
        unit, _, what = FIGURES[figure]
        cells = ["—" if by_name[n] is None else f"{number(by_name[n][0])} ({by_name[n][1]})" for n in names]
        lines.append(f"| {what}{f' ({unit})' if unit else ''} | " + " | ".join(cells) + " |")
    if run.get("frames_notes"):
        lines += ["", "Frame scenes: " + "; ".join(f"{n}: {note}" for n, note in run["frames_notes"].items())]
    variants = [n for n in names if any(c["variant"] and c["program"] == n for c in comparisons)]
    if variants:
        lines += ["", "Variants against their own program, per round (as below):", ""]
        lines += table([c for c in comparisons if c["variant"]], variants,
                       lambda name: f"{name} / {name.split('+')[0]}")
    lines += ["", "Against the floor, per round (ratio: geometric mean of the per-round ratios; difference: "
              "mean of the per-round differences), with 95 % bootstrap intervals over rounds; verdicts for "
              "the launcher's targets:", ""]
    lines += table([c for c in comparisons if not c["variant"]], [n for n in names if n != "floor"], label,
                   verdicts=True)
    return "\n".join(lines) + "\n"


def table(comparisons, columns, heading, verdicts=False):
    rows = {}
    for c in comparisons:
        row = rows.setdefault((c["figure"], "" if c["variant"] else c["reference"]),
                              {"cells": {}, "limit": None, "verdict": ""})
        i = c["interval"]
        row["cells"][c["program"]] = "—" if i is None else f"{number(i['estimate'])} ({number(i['low'])}–{number(i['high'])})"
        if c["limit"] is not None:
            row["limit"], row["verdict"] = c["limit"], c["verdict"]
    head = "| figure | " + ("against | " if verdicts else "") + " | ".join(map(heading, columns))
    lines = [head + (" | target | verdict |" if verdicts else " |"),
             "|---|" + ("---|" if verdicts else "") + "---|" * len(columns) + ("---|---|" if verdicts else "")]
    for (figure, reference), row in rows.items():
        unit, kind, what = FIGURES[figure]
        cells = " | ".join(row["cells"].get(n, "") for n in columns)
        if not verdicts:
            lines.append(f"| {what} | {cells} |")
            continue
        limit = row["limit"]
        target = "" if limit is None else (f"≤ {limit:g} ×" if kind == "ratio" else f"≤ {limit:+g} {unit}")
        shown = f"**{row['verdict']}**" if row["verdict"] else ""
        lines.append(f"| {what} | {label(reference)} | {cells} | {target} | {shown} |")
    return lines


def record(out, run, result, comparisons, medians, programs):
    """Every run kept: its own folder, and a line in the index."""
    folder = os.path.join(out, run["date"].replace(" ", "_").replace(":", ""))
    os.makedirs(folder, exist_ok=True)
    table = markdown(run, comparisons, medians, programs)
    with open(os.path.join(folder, "results.md"), "w") as file:
        file.write(table)
    with open(os.path.join(folder, "results.json"), "w") as file:
        json.dump({"run": run, "rounds": result, "comparisons": comparisons}, file, indent=1)
    verdicts = [c["verdict"] for c in comparisons if c["verdict"]]
    with open(os.path.join(out, "index.md"), "a") as file:
        file.write(f"- {run['date']} `{run['command']}` {run['duration_min']:.0f} min: "
                   f"{verdicts.count('PASS')} PASS, {verdicts.count('MISS')} MISS, "
                   f"{verdicts.count('inconclusive')} inconclusive ({folder})\n")
    return table, folder


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
