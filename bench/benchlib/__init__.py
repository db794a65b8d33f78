"""What a player feels, measured: the launcher against the engine's floor
(bench/floor.c), `chromium --app` and surf, each start on its own X display,
the programs' order shuffled in every round, every figure a paired ratio
(or difference) against the floor with a bootstrap interval over rounds.

Workloads: "start" (exec to first request and to first paint on the
screen, memory, idle wake-ups), "input" (key to changed pixels) and
"frames" (a 2D canvas and a 3D WebGL scene) share one fresh start per
program and round; "heavy" (a 20 MiB game over a slow link, cold and
warm); "soak" (half an hour of play side by side). Pages are served from
127.0.0.1 by this package. bench.py is the command line.

One module a part, each to be read on its own:
  settings   rounds, timings, figures and targets; the run's log
  programs   the programs measured and their variants
  display    the X probe on a program's display, and the window's size
  server     the page server
  proc       what /proc says of a program's processes
  runs       one start of one program, and its home folder
  session    the session page: start-up, idle, keys, frame scenes
  heavy      the heavy game, cold and warm
  soak       the soak: side by side, Ctrl+Shift+S every cycle
  workloads  running the workloads' rounds
  analysis   the paired comparisons, intervals and verdicts, and what a
             count gains over the soak's cycles
  report     the machine and the report"""
from .analysis import analyse
from .programs import parse_programs
from .report import command_output, machine, now_text, record
from .settings import DEFAULT_PROGRAMS, QUICK_ROUNDS, QUICK_SOAK, ROUNDS, SOAK, VARIANTS, log
from .workloads import run_workloads

__all__ = ["analyse", "parse_programs", "command_output", "machine", "now_text", "record", "DEFAULT_PROGRAMS",
           "QUICK_ROUNDS", "QUICK_SOAK", "ROUNDS", "SOAK", "VARIANTS", "log", "run_workloads"]
