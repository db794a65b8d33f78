"""Running the workloads: rounds of every program in a shuffled order, each
program on its own display."""
import random

import game
import xvfb

from .heavy import heavy_pair
from .server import Server
from .session import one_session
from .settings import QUICK_SCENE_S, QUICK_SOAK, SCENE_S, SOAK, log
from .soak import soak


def run_rounds(label, count, programs, chooser, one):
    """`count` rounds, each with every program once in a freshly shuffled
    order; every round is kept, failed starts too."""
    rounds = []
    for number in range(1, count + 1):
        order = list(programs)
        chooser.shuffle(order)
        results = {}
        for program in order:
            results[program.name] = one(program)
        rounds.append({"order": [p.name for p in order], "programs": results})
        log(f"{label} round {number}/{count}: " + "; ".join(progress(name, results[name])
                                                             for name in [p.name for p in order]))
    return rounds


SHOWN = {"first_request_ms": "request", "first_paint_ms": "paint", "pss_mib": "PSS", "key_ms": "key",
         "canvas_p99_ms": "canvas-p99", "webgl_median_ms": "webgl",
         "hop_context_ms": "context", "locked_screen_fps": "locked-fps", "cold_frame_ms": "cold", "warm_frame_ms": "warm"}


def progress(name, figures):
    if "failed" in figures:
        return f"{name} FAILED ({figures['failed']})"
    return f"{name} " + " ".join(f"{short} {figures[k]:.0f}" for k, short in SHOWN.items()
                                 if figures.get(k) is not None)


def run_workloads(build, programs, workloads, rounds, quick):
    chooser = random.Random()
    seed = chooser.randrange(1 << 30)
    chooser.seed(seed)
    displays = {p.name: xvfb.Display(1920, 1200, 96) for p in programs}
    result = {"seed": seed, "workloads": {}}
    try:
        parts = [w for w in ("start", "input", "frames") if w in workloads]
        if parts:
            scene_s = QUICK_SCENE_S if quick else SCENE_S
            result["workloads"]["session"] = run_rounds(
                "session", rounds["session"], programs, chooser,
                lambda p: one_session(p, build, displays[p.name], parts, scene_s))
        if "heavy" in workloads:
            server = Server(game.heavy_game(), link=True)
            try:
                result["workloads"]["heavy"] = run_rounds(
                    "heavy", rounds["heavy"], programs, chooser,
                    lambda p: heavy_pair(p, build, displays[p.name], server))
            finally:
                server.stop()
        if "soak" in workloads:
            settings = QUICK_SOAK if quick else SOAK
            result["workloads"]["soak"], result["soak"] = soak(programs, build, displays, settings)
    finally:
        for display in displays.values():
            display.stop()
    return result
