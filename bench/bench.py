"""Measures what a player feels: the launcher against the engine's floor,
chromium --app and surf. Run through bench/run, which installs and builds
what this needs. Reports only: it never fails on a figure."""
import argparse
import shutil
import time

import benchlib

WORKLOADS = ["start", "input", "frames", "heavy", "soak"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="build folder with ossaria and bench/")
    parser.add_argument("--out", required=True, help="folder that keeps every run, and index.md")
    parser.add_argument("--workloads", default="start,input,frames,heavy",
                        help=f"comma-separated, of {','.join(WORKLOADS)} (the soak takes 30 minutes)")
    parser.add_argument("--rounds", type=int, help="rounds of start, input and frames (even; the heavy game gets "
                        f"half, at least 2); default {benchlib.ROUNDS['session']}")
    parser.add_argument("--programs", default=benchlib.DEFAULT_PROGRAMS,
                        help="comma-separated KIND[+VARIANT]..., KIND one of launcher, floor, chromium, surf, qtwebengine; "
                             f"VARIANT one of {', '.join(benchlib.VARIANTS)} or VARIABLE=VALUE")
    parser.add_argument("--quick", action="store_true", help="a smoke run: 2 rounds, short scenes and soak")
    parser.add_argument("--shown-command", default="bench/run", help=argparse.SUPPRESS)
    arguments = parser.parse_args()

    workloads = arguments.workloads.split(",")
    if set(workloads) - set(WORKLOADS):
        raise SystemExit(f"unknown workloads: {', '.join(sorted(set(workloads) - set(WORKLOADS)))}")
    rounds = dict(benchlib.QUICK_ROUNDS if arguments.quick else benchlib.ROUNDS)
    if arguments.rounds is not None:
        if arguments.rounds < 2 or arguments.rounds % 2:
            raise SystemExit("--rounds must be even and at least 2")
        rounds = {"session": arguments.rounds, "heavy": max(2, arguments.rounds // 4 * 2)}
    programs = benchlib.parse_programs(arguments.programs)
    for tool in ("Xvfb", "chromium", "surf", "xdotool"):
        if shutil.which(tool) is None:
            raise SystemExit(f"missing {tool}: run scripts/setup-debian build bench")

    soak = benchlib.QUICK_SOAK if arguments.quick else benchlib.SOAK
    declared = []
    if any(w in workloads for w in ("start", "input", "frames")):
        declared.append(f"{rounds['session']} fresh starts of each program for start-up, memory, idle, input "
                        "and frames")
    if "heavy" in workloads:
        declared.append(f"{rounds['heavy']} cold and warm starts of each for the heavy game")
    if "soak" in workloads:
        declared.append(f"{int(soak['minutes'] * 60 // soak['cycle_s'])} Ctrl+Shift+S cycles of "
                        f"{soak['cycle_s']:.0f} s in the soak")
    run = {"date": benchlib.now_text(), "command": arguments.shown_command, "machine": benchlib.machine(),
           "uptime_before": benchlib.command_output("uptime"), "rounds": "; ".join(declared),
           "programs": [p.name for p in programs]}
    benchlib.log(f"rounds per target, declared before the run: {run['rounds']}")
    benchlib.log(f"programs: {', '.join(run['programs'])}; load: {run['uptime_before']}")

    started = time.monotonic()
    result = benchlib.run_workloads(arguments.build, programs, workloads, rounds, arguments.quick)
    run.update(duration_min=(time.monotonic() - started) / 60, uptime_after=benchlib.command_output("uptime"),
               seed=result["seed"])
    every_round = [r for rounds in result["workloads"].values() for r in rounds]
    run["decisions"] = {p.name: next((r["programs"][p.name].get("decision") for r in every_round
                                      if r["programs"].get(p.name, {}).get("decision")), "not said")
                        for p in programs if p.kind in ("launcher", "floor")}
    sessions = result["workloads"].get("session", [])
    run["frames_notes"] = {p.name: note for p in programs
                           for note in {r["programs"][p.name].get("frames_note") for r in sessions} if note}
    comparisons, medians = benchlib.analyse(result, programs)
    table, folder = benchlib.record(arguments.out, run, result, comparisons, medians, programs)
    print()
    print(table)
    benchlib.log(f"written to {folder}; load after: {run['uptime_after']}")


if __name__ == "__main__":
    main()
