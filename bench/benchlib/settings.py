"""Rounds, timings, figures and targets, fixed here before any run; and the
run's log."""
import time


# Rounds per target, fixed here before any run, even, and printed at the
# run's start. A round is one fresh start of every program (start, input,
# frames), one cold and one warm start of every program (heavy), one
# Ctrl+Shift+S cycle of all of them side by side (soak).
ROUNDS = {"session": 8, "heavy": 4}
QUICK_ROUNDS = {"session": 2, "heavy": 2}
SOAK = {"minutes": 30.0, "cycle_s": 300.0, "sample_s": 30.0}
QUICK_SOAK = {"minutes": 3.0, "cycle_s": 45.0, "sample_s": 15.0}
RESAMPLES = 4000

# Per round: presses, and seconds of each frame scene after a second's warm-up.
PRESSES = 10
SCENE_S = 3.0
QUICK_SCENE_S = 2.0
SETTLE_S = 1.5           # after the load event, before memory is read
IDLE_S = 3.0             # the idle window for wake-ups
LAUNCH_TIMEOUT = 30.0
CLOSE_TIMEOUT = 15.0
# A key press the bench sends; one that fails leaves its figure out, not the run.
KEY_TIMEOUT = 10.0
VSYNC_MS = 1000.0 / 60   # the frame clock of GTK and chromium on Xvfb

# The heavy game's link: 50 Mbit/s shared by all its connections, and a
# round trip before each response, as to a distant game host.
LINK_BYTES_PER_S = 50e6 / 8
LINK_DELAY_S = 0.040

# The session page's colour marks its first paint; the point lies inside
# every program's window, which all open at the screen's origin.
BACKGROUND = "146e46"
PROBE_POINT = (300, 300)

DEFAULT_PROGRAMS = "launcher,floor,chromium,surf,launcher+compositing,floor+compositing"
# Named settings a program can be run with (`launcher+NAME`); an entry
# `VARIABLE=VALUE` sets one variable the same way.
VARIANTS = {
    # The engine's default on WebKitGTK 2.50 (ALWAYS), which the launcher
    # and the floor both turn to NEVER without a usable render node.
    "compositing": {"OSSARIA_HARDWARE_ACCELERATION": "always"},
    # Compositing off (NEVER), as a player can choose it.
    "never": {"OSSARIA_HARDWARE_ACCELERATION": "never"},
}

# (figure, unit, compared as, what): a ratio per round against the same
# round's reference, or a difference where a figure can be zero.
FIGURES = {
    "first_request_ms": ("ms", "ratio", "exec to first request"),
    "first_paint_ms": ("ms", "ratio", "exec to first paint on the screen"),
    # Start-up hop by hop (bench/hops.c): each from the step before it.
    "hop_main_ms": ("ms", "difference", "start: exec to main (dynamic linking)"),
    "hop_gtk_ms": ("ms", "difference", "start: main to gtk_init_check done"),
    "hop_check_ms": ("ms", "difference", "start: the sandbox check (launcher)"),
    "hop_to_context_ms": ("ms", "difference", "start: GTK done to the web context asked for"),
    "hop_context_ms": ("ms", "difference", "start: the web context made"),
    "hop_view_ms": ("ms", "difference", "start: context made to load_uri (view, rules, loop)"),
    "hop_load_uri_ms": ("ms", "difference", "start: inside load_uri"),
    "hop_request_ms": ("ms", "difference", "start: load_uri done to the first request"),
    "pss_mib": ("MiB", "ratio", "summed PSS, page loaded"),
    # PSS shares a library's pages among every process on the machine that
    # maps it, other WebKit programs included; RSS does not move with them.
    "rss_mib": ("MiB", "ratio", "summed RSS, page loaded"),
    "wakeups": ("/s", "ratio", "idle wake-ups, all processes"),
    "main_wakeups": ("/s", "difference", "idle wake-ups, main thread"),
    "key_ms": ("ms", "ratio", "key to changed pixels (median of a start)"),
    # Where a key press's time goes (medians of a start): the window's
    # key-press-event and the view's draw are the floor's (OSSARIA_DEBUG).
    "key_ui_ms": ("ms", "ratio", "key: sent to the window's key-press-event (floor)"),
    "key_handler_ms": ("ms", "ratio", "key: sent to the page's keydown handler"),
    "key_frame_ms": ("ms", "ratio", "key: keydown handler to its animation frame"),
    "key_drawn_ms": ("ms", "ratio", "key: animation frame to the view drawn (floor)"),
    "key_screen_ms": ("ms", "ratio", "key: animation frame to changed pixels"),
    "canvas_p99_ms": ("ms", "ratio", "canvas: 99th percentile frame interval"),
    "canvas_median_ms": ("ms", "ratio", "canvas: median frame interval"),
    "canvas_script_ms": ("ms", "ratio", "canvas: a frame's script (median)"),
    "canvas_long": ("frames", "difference", "canvas: frames over median + 1 vsync"),
    "webgl_p99_ms": ("ms", "ratio", "WebGL 3D: 99th percentile frame interval"),
    "webgl_median_ms": ("ms", "ratio", "WebGL 3D: median frame interval"),
    "webgl_long": ("frames", "difference", "WebGL 3D: frames over median + 1 vsync"),
    # The screen read every 4 ms at the window's centre: a frozen picture
    # reads 0 whatever the page draws.
    "locked_screen_fps": ("/s", "difference", "pointer lock: picture changes on the screen while locked"),
    "released_screen_fps": ("/s", "difference", "pointer lock: picture changes on the screen after it"),
    "locked_page_fps": ("/s", "difference", "pointer lock: frames the page drew while locked"),
    "cold_frame_ms": ("ms", "ratio", "heavy game, cold start to first frame"),
    "warm_frame_ms": ("ms", "ratio", "heavy game, warm start to first frame"),
    "warm_over_cold": ("", "ratio", "heavy game, warm / cold start (same program)"),
    "warm_bytes": ("bytes", "difference", "heavy game, bytes served on the warm start"),
    "cycle_pss_growth_mib": ("MiB", "difference", "soak: PSS growth per Ctrl+Shift+S cycle"),
    "cycle_fds": ("", "difference", "soak: open file descriptors after each cycle"),
    "cycle_fds_growth": ("files", "difference", "soak: open files gained per cycle, after the first"),
}
# Figures of a program against its own count one cycle earlier, not against
# the floor: a leak is what grows, and the engine keeps a few files more in
# one program than in another for good (RESULTS.md, the soak).
GROWTH = {"cycle_fds_growth": "cycle_fds"}

# The launcher's targets: (figure, reference, limit). PASS only when the
# whole interval is within the limit, MISS when it is wholly outside.
TARGETS = [
    ("first_request_ms", "floor", 1.03), ("first_request_ms", "chromium", 0.85),
    ("pss_mib", "floor", 1.05), ("pss_mib", "chromium", 0.75),
    ("main_wakeups", "floor", 0.0),
    ("key_ms", "floor", 1.05),
    ("canvas_p99_ms", "floor", 1.05), ("canvas_long", "chromium", 0.0),
    ("webgl_p99_ms", "floor", 1.05), ("webgl_long", "chromium", 0.0),
    ("warm_frame_ms", "floor", 1.00), ("warm_frame_ms", "chromium", 0.80), ("warm_bytes", "floor", 0.0),
    ("cycle_pss_growth_mib", "floor", 1.0), ("cycle_fds_growth", "previous cycle", 0.0),
]


STARTED = time.monotonic()


def log(text):
    print(f"{(time.monotonic() - STARTED) / 60:5.1f} min  {text}", flush=True)
