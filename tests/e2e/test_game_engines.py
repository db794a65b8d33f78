"""Real game engines from the npm registry, side by side in one page from
127.0.0.1: three (3D, WebGL) on the left, pixi.js (2D) on the right. Each
must boot and draw frames that reach the screen. The engines are installed
by npm into the build's cache folder at the pinned versions, never
committed; without them the test fails."""
import json
import os
import shutil
import subprocess
import time
import unittest

from harness import LAUNCHER, LauncherTestCase, wait_until

ENGINES = {"three": "0.187.0", "pixi.js": "8.22.0"}
CACHE = os.path.join(os.path.dirname(os.path.abspath(LAUNCHER)), "cache", "game-engines")

# The files each engine's page takes from its package.
SERVED = {
    "/three/three.module.js": "three/build/three.module.js",
    "/three/three.core.js": "three/build/three.core.js",
    "/pixi.min.js": "pixi.js/dist/pixi.min.js",
}

PAGE = """<!doctype html><body style="margin:0;display:flex;overflow:hidden;background:#000">
<canvas id="three" width="640" height="800" style="width:640px;height:800px"></canvas>
<script src="/pixi.min.js"></script>
<script type="module">
import * as THREE from '/three/three.module.js';
const report = (engine, value) => fetch('/booted?' + engine + '=' + encodeURIComponent(value));
try {
  const renderer = new THREE.WebGLRenderer({canvas: document.getElementById('three')});
  renderer.setSize(640, 800, false);
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(60, 640 / 800, 0.1, 100);
  camera.position.z = 3;
  const cube = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshNormalMaterial());
  scene.add(cube);
  renderer.setAnimationLoop(time => {
    cube.rotation.x = time / 400;
    cube.rotation.y = time / 600;
    renderer.render(scene, camera);
  });
  report('three', renderer.capabilities.isWebGL2 ? 'webgl2' : 'webgl1');
} catch (error) { report('three', 'error ' + error.message); }
try {
  const app = new PIXI.Application();
  await app.init({width: 640, height: 800, background: '#203040', preference: 'webgl'});
  document.body.appendChild(app.canvas);
  const square = new PIXI.Graphics().rect(-120, -120, 240, 240).fill(0xff8800);
  square.position.set(320, 400);
  app.stage.addChild(square);
  app.ticker.add(ticker => { square.rotation += 0.05 * ticker.deltaTime; });
  report('pixi', app.renderer.name);
} catch (error) { report('pixi', 'error ' + error.message); }
</script>"""


def installed(package):
    try:
        with open(os.path.join(CACHE, "node_modules", package, "package.json")) as manifest:
            return json.load(manifest)["version"]
    except (OSError, ValueError, KeyError):
        return None


def install_engines():
    """The pinned versions in the cache folder, from the npm registry if not there yet."""
    if all(installed(package) == version for package, version in ENGINES.items()):
        return
    if shutil.which("npm") is None:
        raise SystemExit("missing test tool: npm (run scripts/setup-debian test)")
    os.makedirs(CACHE, exist_ok=True)
    result = subprocess.run(["npm", "install", "--prefix", CACHE, "--no-audit", "--no-fund", "--ignore-scripts",
                             *(f"{package}@{version}" for package, version in ENGINES.items())],
                            capture_output=True, text=True, timeout=240)
    if result.returncode != 0:
        raise SystemExit(f"npm could not install the game engines: {result.stderr.strip()}")


def changed(first, second, x0, x1):
    """Pixels that differ between two shots in the columns x0 to x1."""
    count = 0
    for y in range(0, first.height, 4):
        for x in range(x0, x1, 4):
            count += first.pixel(x, y) != second.pixel(x, y)
    return count


class GameEngines(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        install_engines()
        super().setUpClass()

    def test_three_and_pixi_draw_frames_that_reach_the_screen(self):
        routes = {"/": PAGE, "/booted": ""}
        for path, file in SERVED.items():
            with open(os.path.join(CACHE, "node_modules", file), "rb") as source:
                routes[path] = (200, {"Content-Type": "text/javascript"}, source.read())
        game = self.server(routes)
        launcher = self.launch(game.origin)
        booted = lambda: dict(query.partition("=")[::2] for query in game.queries("/booted"))
        # Both engines parse about 2 MB of script first; a busy machine takes a while.
        try:
            wait_until(lambda: len(booted()) == 2, timeout=90, what="both engines' reports")
        except AssertionError:
            self.fail(f"the engines did not both boot: {booted()}")
        self.assertEqual(booted(), {"three": "webgl2", "pixi": "webgl"})
        time.sleep(1)
        first = launcher.shot()
        time.sleep(0.5)
        second = launcher.shot()
        half = first.width // 2
        self.assertGreater(changed(first, second, 0, half), 100, "three's cube turns on the screen")
        self.assertGreater(changed(first, second, half, first.width), 100, "pixi's square turns on the screen")


if __name__ == "__main__":
    unittest.main()
