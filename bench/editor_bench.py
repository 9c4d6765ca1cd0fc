#!/usr/bin/python3
"""The browser editor's figures: how soon a dropped bar, a key or a saved
shader reaches the engine, what scrubbing and the live picture cost the
engine's frame rate, whether editor and engine memory stay flat over 1,000
edits, how smoothly Chromium pans and zooms a timeline of 2,000 sections and
a curve of 2,000 keys, and what a render started from the page pays for its
progress.

    xvfb-run -a -s "-screen 0 1280x720x24" bench/editor_bench.py [BUILD_DIR] [PART...] [--short]

Figures are printed, never asserted; a part whose run failed, or measured
nothing (a time or rate of zero), prints its message instead of figures
and the script ends non-zero. --short runs every part on the light
production only, for a second or two each (the test suite runs it so). Pass part names
after BUILD_DIR to run only those ("drop", "scrub", "picture", "memory",
"pan", "key", "curve", "shader", "render", "grid").

Figures on the two-core development machine (llvmpipe, headless Chromium):
  drop to engine   a bar moved (start and end) and back, 60 times. "In the
                   engine" is the answer's time less what the editor does
                   after the engine has the edit (its Server-Timing header:
                   the answer is made while the engine draws); shown is that
                   plus a frame. Light production (1 background, ~1,500
                   fps): in the engine p50 2.5-4.3 ms, shown 3.1-5.0 ms
                   (goal: a frame + 10 ms = 10.6 ms). Sample production,
                   two runs: 58.8 fps, in the engine p50 8.6 ms, shown 25.6
                   ms (goal 27.0: met); 48.1 fps, 10.8 ms, shown 31.6 ms
                   (goal 30.8: missed by 0.8 ms). Before (2026-12-18, same
                   machine): answered p50 50.3 ms at 32.6 fps, shown 81.0
                   (goal 40.7). What changed: a section's edit that comes
                   while a frame is drawn stops that frame at the end of the
                   section being drawn (the rest would show the old timeline)
                   and runs before the next; the editor sends a move's
                   setStartTime and setEndTime together, so the engine takes
                   both between the same two frames. What is left: a section
                   cannot be stopped while it draws (this production's
                   radial glow and saved buffers take 10-16 ms each on
                   llvmpipe), and the editor's part (plan, engine round
                   trips) is 3-6 ms while the engine's driver threads hold
                   both cores.
  scrubbing        60 requests/s against 1/s, same half second of the
                   production: within the runs' noise (-7 % to +22 % between
                   runs on the light production, -7 % on the sample); the
                   editor and this client use 0.2 and 0.3 CPU-s in 6 s. An
                   engine at 30 fps takes about 28 requests/s, one a frame.
  live picture     30 pictures/s on both (6.8 KiB and 16 KiB JPEGs); watched,
                   it costs the engine 10-13 % of its frame rate (read-back on
                   its thread, shrinking and JPEG on another); nobody watching
                   costs nothing (the editor stops reading, the engine's
                   encoder waits, the engine stops reading frames back).
  memory           1,000 edits (half of them texts the engine loads again):
                   engine RSS 132,492 -> 132,504 KiB; editor 13.6 -> 15.5 MiB,
                   the undo history (about 2 KiB an edit).
  pan and zoom     2,000 sections in 40 rows, 1600x900: pan 60 frames/s, zoom
                   58-59 frames/s (the wheel stretches bars and ticks by one
                   transform; they are laid out again, one frame of ~50 ms,
                   150 ms after the wheel rests).
  key to engine    a key's new value (the request a released drag sends) on
                   the light production (~550-700 fps): applied p50 5.5-7.4
                   ms, p95 6.8-9.7 ms; shown p50 6.9-9.5 ms against the goal
                   of a frame + 10 ms (11.4-12.1 ms): met. The editor writes
                   the key file and has the engine load the sections that
                   bind it again (update with their own text).
  curve view       a 13-channel camera spline of 2,000 keys, 1600x900: the
                   whole production in view (keys too close to catch are
                   drawn as curves only) pans and zooms at 60 frames/s;
                   zoomed in until the keys stand 12 pixels apart (about
                   1,100-1,300 key points in view) pan 57-59 and zoom 56-60
                   frames/s over four runs (goal 55: met). Curves and points
                   sit on one layer three views wide that a pan slides (the
                   compositor moves it) and the wheel stretches; past its
                   edge the canvas is shifted and only the strip coming in is
                   drawn. The value axis is fitted once per reading of the
                   keys. Before: pan 31-44, zoom 42-52 (curves stroked afresh
                   every frame, 1.5 px wide; the axis fitted over all 26,000
                   values every frame; outlined points).
  shader to engine a fragment source saved (the request Ctrl+S sends) on the
                   light production with a tint shader (~650-760 fps): applied
                   p50 5.1-5.8 ms, p95 6.9-8.9 ms; shown p50 6.5-7.3 ms
                   against the goal of a frame + 50 ms (51.3 ms): met. The
                   editor writes the changed lines and has the engine load the
                   glslshaderbind again, which compiles and links from the
                   files (a program that fails keeps the old one drawing).
  tempo grid       2,000 sections over 10 minutes with three tempi (174, 140
                   from bar 97, 128 in threes from bar 200), 40 markers, the
                   ruler in bars, 1600x900: pan 60 frames/s with the whole
                   production in view, 59.5 at the closest zoom (every
                   quarter beat drawn; goal 55: met). The grid is drawn for
                   the view alone, on two canvases (the ruler's and one over
                   the rows) at most once a frame. Zooming this timeline with
                   the wheel measured 2.7 (whole) and 27 frames/s (closest)
                   on 2026-12-18, and the timeline without a tempo (the
                   "pan" part) 1.6-2.0 frames/s that day, the page as it was
                   before the grid included: the wheel's cost here is not
                   the grid's.
  render progress  501 frames at 640x360 (H.264), five runs in turn:
                   tessera --render alone median 2.43 s, from the page (its
                   progress lines read, 51 events sent to a listening page)
                   2.42 s: -0.4 % (goal at most +2 %: met). Polling the
                   render's state 50 times a second from this script cost
                   the render 4-5 % on two cores, so the script listens to
                   the events as a page does. The editor runs without a live
                   engine here, which would take a core from both.
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SHORT = "--short" in sys.argv[1:]
ARGS = [a for a in sys.argv[1:] if a != "--short"]
BUILD = os.path.abspath(ARGS[0] if ARGS else "build")
EDIT = os.path.join(BUILD, "src", "tessera-edit")
ENGINE = os.path.join(BUILD, "src", "tessera")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")


class Editor:
    """tessera-edit on a data directory, with its engine (or none)."""

    def __init__(self, directory, engine=True):
        args = [EDIT, "--port", "0"] + ([] if engine else ["--no-engine"])
        if engine:
            args += ["--engine", ENGINE]
        self.process = subprocess.Popen(args + [directory], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"tessera-edit: (http://[^/]+)/\?token=(\w+)", line)
        if not match:
            raise RuntimeError("tessera-edit printed no URL: %r" % line)
        self.base, self.token = match.groups()
        self.url = "%s/?token=%s" % (self.base, self.token)

    def call(self, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, headers={"X-Tessera-Token": self.token})
        with urllib.request.urlopen(request, timeout=timeout) as res:
            return res.status, dict(res.headers), res.read()

    def get(self, path):
        status, _, body = self.call(path)
        return json.loads(body) if status == 200 else None

    def engine(self):
        return self.get("/api/engine")

    def wait_playing(self):
        for _ in range(300):
            e = self.engine()
            if e["running"] and e["state"] == 2:
                return e
            time.sleep(0.1)
        raise RuntimeError("the engine did not start: %s" % self.engine())

    def fps(self, seconds):
        """The engine's own frame rate, the median of samples over `seconds`."""
        samples = []
        end = time.time() + seconds
        while time.time() < end:
            samples.append(float(self.engine()["fps"]))
            time.sleep(0.25)
        return statistics.median(samples)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()


def figure(value, what):
    """The value, once it says something was measured."""
    if not value > 0:
        raise RuntimeError("%s measured nothing (%r)" % (what, value))
    return value


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def write_tga(path, rgb):
    with open(path, "wb") as f:
        f.write(bytes([0, 0, 2] + [0] * 9 + [8, 0, 8, 0, 24, 0]) + bytes(rgb[::-1]) * 64)


def light_production():
    d = tempfile.mkdtemp()
    os.makedirs(os.path.join(d, "data", "fonts"))
    shutil.copy(os.path.join(BUILD, "demo", "data", "fonts", "font.tga"), os.path.join(d, "data", "fonts"))
    write_tga(os.path.join(d, "data", "red.tga"), (220, 0, 0))
    write_tga(os.path.join(d, "data", "green.tga"), (0, 220, 0))
    with open(os.path.join(d, "main.kvx"), "w") as f:
        f.write("sound 0\ndemo_end 0\ngl_width 640\ngl_height 360\n"
                "[background]\nid bg\nstart 0\nend 1000\nlayer 1\nsTexture data/red.tga\n"
                "[loading]\nstart 2000\nend 2001\nstring data/red.tga\nstring data/red.tga\n"
                "param 1 1 1 1 0.2 0.1 0.8 0.14\nparam 1 1 1 1 0.19 0.09 0.81 0.15 0.003\n")
    return d


def demo_production():
    d = tempfile.mkdtemp()
    shutil.rmtree(d)
    shutil.copytree(os.path.join(BUILD, "demo"), d)
    return d


def edit_latency(name, directory, what, op_of, count=6 if SHORT else 60, allowance=10):
    """From an edit's request (op_of(i) gives the i-th) to the engine having
    it: the reply comes once the engine has applied it between two frames;
    the next frame shows it."""
    editor = Editor(directory)
    try:
        editor.wait_playing()
        time.sleep(0.5 if SHORT else 2)
        times, taken, rates = [], [], []
        for i in range(count):
            start = time.perf_counter()
            status, headers, body = editor.call("/api/edit", {"ops": [op_of(i)]})
            if status != 200:
                raise RuntimeError(body)
            elapsed = (time.perf_counter() - start) * 1000
            times.append(elapsed)
            # The editor's Server-Timing: when the engine had the edit, and
            # the whole edit; what the editor does after the engine has it
            # (writing the files, the answer) runs while the engine draws.
            timing = dict(re.findall(r"(\w+);dur=([\d.]+)", headers.get("Server-Timing", "")))
            if "engine" in timing and "edit" in timing:
                taken.append(elapsed - (float(timing["edit"]) - float(timing["engine"])))
            rates.append(float(editor.engine()["fps"]))
            time.sleep(0.05)
        fps = figure(statistics.median(rates), "the engine's frame rate")
        frame = 1000 / fps
        p50 = figure(statistics.median(times), "the %s's time" % what)
        p95 = sorted(times)[int(len(times) * 0.95)]
        engine_p50 = figure(statistics.median(taken) if taken else 0, "the time until the engine had the %s" % what)
        print("  %-22s engine %5.1f fps (a frame %5.1f ms); %s answered p50 %5.1f ms, p95 %5.1f ms;"
              " in the engine p50 %5.1f ms; %s to shown p50 %5.1f ms (goal %5.1f)" % (
                  name, fps, frame, what, p50, p95, engine_p50, what, engine_p50 + frame, frame + allowance))
    finally:
        editor.close()


def drop_latency(name, directory, section_index):
    """A bar dropped at another time (and back): its start and end move
    together, as a drag of the whole bar sends them."""
    def op(i):
        shift = 500 if i % 2 == 0 else 0
        return {"op": "set", "script": "main.kvx", "index": section_index,
                "set": {"start": shift, "end": shift + 1000}}
    edit_latency(name, directory, "drop", op)


def scrub_cost(name, directory):
    """The engine's frame rate while the ruler is dragged, 60 currentTime
    requests a second (one in flight at a time, as the page sends them),
    against one request a second; both keep the engine playing within the
    same half second of the production, so that it draws the same scene."""
    editor = Editor(directory)
    try:
        engine_pid = editor.wait_playing()["pid"]
        rates = {}
        span = 3 if SHORT else 6
        for per_second in (1, 60):
            cpu0 = (cpu_seconds(engine_pid), cpu_seconds(editor.process.pid), time.process_time())
            stop = time.time() + span
            sent = 0

            def scrub():
                nonlocal sent
                t0 = time.time()
                while time.time() < stop:
                    editor.call("/api/transport", {"op": "currentTime", "value": 10 + (sent % 6) / 10})
                    sent += 1
                    time.sleep(max(0, t0 + sent / per_second - time.time()))

            worker = threading.Thread(target=scrub)
            worker.start()
            time.sleep(1)
            rates[per_second] = (figure(editor.fps(span - 2), "the frame rate"), sent)
            worker.join()
            cpu1 = (cpu_seconds(engine_pid), cpu_seconds(editor.process.pid), time.process_time())
            print("  %-22s at %2d requests/s: CPU-s over %d s: engine %.2f, editor %.2f, this client %.2f" % (
                name, per_second, span, *(b - a for a, b in zip(cpu0, cpu1))))
        alone, scrubbed = rates[1][0], rates[60][0]
        print("  %-22s %6.1f fps at 1 request/s, %6.1f fps at %4.1f requests/s: costs %5.1f%%" % (
            name, alone, scrubbed, rates[60][1] / span, 100 * (alone - scrubbed) / alone))
    finally:
        editor.close()


def preview_cost(name, directory):
    editor = Editor(directory)
    try:
        editor.wait_playing()
        span = 2 if SHORT else 6
        time.sleep(1 if SHORT else 3)
        alone = figure(editor.fps(span - 1), "the unwatched frame rate")
        stop = time.time() + span + 1
        pictures = []

        def watch():
            seq = 0
            while time.time() < stop:
                status, headers, body = editor.call("/api/preview?after=%d" % seq)
                if status == 200:
                    seq = int(headers["X-Preview-Seq"])
                    pictures.append((time.time(), len(body)))

        worker = threading.Thread(target=watch)
        worker.start()
        time.sleep(1)
        watched = figure(editor.fps(span - 1), "the watched frame rate")
        worker.join()
        recent = [p for p in pictures if p[0] > stop - span]
        figure(len(recent), "the pictures received")
        print("  %-22s unwatched %5.1f fps, watched %5.1f fps: costs %4.1f%%; %4.1f pictures/s of %4.1f KiB" % (
            name, alone, watched, 100 * (alone - watched) / alone, len(recent) / span,
            statistics.mean(p[1] for p in recent) / 1024 if recent else 0))
    finally:
        editor.close()


def memory(directory, count=20 if SHORT else 1000):
    editor = Editor(directory)
    try:
        engine_pid = editor.wait_playing()["pid"]
        marks = []
        for i in range(count + 1):
            if i in (0, 100, count // 2, count):
                marks.append((i, rss_kib(editor.process.pid), rss_kib(engine_pid)))
            if i == count:
                break
            # Times, and texts that make the engine load the section again.
            if i % 2:
                op = {"op": "set", "script": "main.kvx", "index": 0, "set": {"start": i % 7}}
            else:
                op = {"op": "text", "script": "main.kvx", "index": 0,
                      "text": "[background]\nid bg\nstart 0\nend 1000\nlayer 1\nsTexture data/%s.tga\n" %
                              ("green" if i % 4 else "red")}
            editor.call("/api/edit", {"ops": [op]})
        print("  edits   editor RSS   engine RSS")
        for i, ed, en in marks:
            figure(min(ed, en), "the resident size")
            print("  %5d   %7d KiB  %7d KiB" % (i, ed, en))
        undo = len([1 for _ in range(5) if editor.call("/api/undo", {})[0] == 200])
        print("  (the last %d of them undone afterwards without trouble)" % undo)
    finally:
        editor.close()


def key_latency(name, directory):
    """A key's new value (the request a released drag sends): the engine
    loads the section again with it."""
    edit_latency(name, directory, "key", lambda i: {"op": "keys", "script": "data/place.spl",
                                                    "set": [[1, 3, 0.1 * (i % 2)]]})


def curve_production(keys):
    d = light_production()
    with open(os.path.join(d, "data", "place.spl"), "w") as f:
        f.write("{ 0.6, 0.6, 0, 0, 0 }\n{ 0.6, 0.6, 0, 0.1, 0 }\n{ 0.6, 0.6, 0, 0, 0.1 }\n")
    with open(os.path.join(d, "data", "camera.spl"), "w") as f:
        for i in range(keys):
            f.write(" ".join("%.3f" % (((i * 7 + c * 13) % 100) / 10 - 5) for c in range(13)) + "\n")
    with open(os.path.join(d, "main.kvx"), "a") as f:
        f.write("[image2D]\nid logo\nstart 0\nend 1000\nlayer 2\nsTexture data/green.tga\ncPlace data/place.spl\n"
                "[camera]\nid cam\nstart 0\nend 120\nlayer 3\nparam 0\ncPath data/camera.spl\n")
    return d


TINT = ("uniform sampler2D picture;\nvoid main() {\n"
        "  gl_FragColor = texture2D(picture, gl_TexCoord[0].st) * %s;\n}\n")


def shader_production():
    d = light_production()
    with open(os.path.join(d, "data", "pass.vert"), "w") as f:
        f.write("void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n")
    with open(os.path.join(d, "data", "tint.frag"), "w") as f:
        f.write(TINT % "vec4(1.0)")
    with open(os.path.join(d, "main.kvx"), "a") as f:
        f.write("[glslshaderbind]\nid tint\nstart 0\nend 1000\nlayer 0\nsV data/pass.vert\nsF data/tint.frag\n"
                "[glslshaderunbind]\nid untint\nstart 0\nend 1000\nlayer 2\n")
    return d


def shader_latency(name, directory):
    """A shader source saved in the page (Ctrl+S): the editor writes it and
    has the engine compile the section's program again."""
    edit_latency(name, directory, "save", lambda i: {"op": "source", "script": "data/tint.frag",
                                                     "text": TINT % ("vec4(1.0)" if i % 2 else "vec4(0.5, 1.0, 1.0, 1.0)")},
                 allowance=50)


def render_production(seconds):
    d = light_production()
    with open(os.path.join(d, "main.kvx")) as f:
        script = f.read().replace("demo_end 0", "demo_end %d\nrecord_fps 25" % seconds)
    with open(os.path.join(d, "main.kvx"), "w") as f:
        f.write(script)
    return d


def render_cost(seconds=2 if SHORT else 20, runs=1 if SHORT else 5):
    """A render started from the page (progress read from its lines and sent
    to a page listening for events) against `tessera --render` alone, same
    production and choices, runs taken in turn; the wall time of each. The
    editor runs without a live engine, which would take a core from both."""
    directory = render_production(seconds)
    alone, through = [], []
    editor = Editor(directory, engine=False)
    stop, ended = threading.Event(), threading.Event()
    heard, last = [0], [None]

    def listen():   # a page: every event the render sends, and its end
        request = urllib.request.Request(editor.base + "/api/events", headers={"X-Tessera-Token": editor.token})
        with urllib.request.urlopen(request, timeout=60) as res:
            while not stop.is_set():
                line = res.readline()
                if not line:
                    break
                if line.startswith(b"data:") and b'"render"' in line:
                    heard[0] += 1
                    last[0] = json.loads(line[5:])["render"]
                    if last[0]["state"] != "running":
                        ended.set()
    listener = threading.Thread(target=listen, daemon=True)
    listener.start()
    try:
        for _ in range(runs):
            out = os.path.join(tempfile.mkdtemp(), "alone.mp4")
            start = time.perf_counter()
            subprocess.run([ENGINE, "--render", out, "--codec", "h264", directory], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            alone.append(time.perf_counter() - start)
            ended.clear()
            start = time.perf_counter()
            status, _, body = editor.call("/api/render", {"range": "all", "format": "mp4"})
            if status != 200:
                raise RuntimeError(body)
            if not ended.wait(300) or last[0]["state"] != "done":
                raise RuntimeError(last[0] and last[0]["message"])
            through.append(time.perf_counter() - start)
        frames = seconds * 25 + 1
        a, t = figure(statistics.median(alone), "a render alone"), figure(statistics.median(through), "a render from the page")
        print("  runs alone %s, from the page %s" % (["%.2f" % x for x in alone], ["%.2f" % x for x in through]))
        print("  %d frames at 640x360: tessera --render alone %.2f s (%.1f frames/s), from the page %.2f s: %+.1f %%"
              " (goal at most +2 %%); %d progress events heard" % (frames, a, frames / a, t, (t / a - 1) * 100, heard[0]))
    finally:
        stop.set()
        editor.close()


def browser(width, height):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=%d,%d" % (width, height), "--no-first-run"):
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + tempfile.mkdtemp())
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


MEASURE = """
    const frames = arguments[0], done = arguments[arguments.length - 1];
    const timeline = document.getElementById('timeline');
    const measure = (step, count) => new Promise(resolve => {
      let n = 0, start = null, worst = 0, last = 0;
      const tick = now => {
        if (start === null) { start = last = now; } else { worst = Math.max(worst, now - last); last = now; }
        step(n);
        // A layout each frame, as the browser's painting would need.
        document.body.offsetHeight;
        if (++n <= count) requestAnimationFrame(tick);
        else resolve([count / ((now - start) / 1000), worst]);
      };
      requestAnimationFrame(tick);
    });
    (async () => {
      const idle = await measure(() => {}, frames / 2);
      const pan = await measure(n => { timeline.scrollLeft = (n * 37) % 20000; }, frames);
      const zoom = await measure(n => {
        timeline.dispatchEvent(new WheelEvent('wheel', {deltaY: n % 40 < 20 ? -100 : 100, ctrlKey: true,
          clientX: 500, clientY: 300, bubbles: true, cancelable: true}));
      }, frames);
      done({idle, pan, zoom});
    })();"""


def curve_pan_zoom(keys=200 if SHORT else 2000):
    """The curve view of a 13-channel camera spline while the timeline pans and zooms."""
    from selenium.webdriver.common.by import By
    d = curve_production(keys)
    editor = Editor(d, engine=False)
    driver = browser(1600, 900)
    try:
        driver.set_script_timeout(600)
        driver.get(editor.url)
        for _ in range(100):
            bars = driver.find_elements(By.CSS_SELECTOR, "[data-section-id=cam]")
            if bars:
                break
            time.sleep(0.2)
        bars[0].click()
        for _ in range(100):
            if driver.find_elements(By.CSS_SELECTOR, "#curve-plot[data-curves=\"13\"]"):
                break
            time.sleep(0.2)
        print("  a camera spline of %d keys and 13 channels:" % keys)
        for view in ("whole production", "zoomed in, keys editable"):
            if view != "whole production":
                # Zoomed in about the camera's first seconds until its keys
                # stand apart.
                driver.find_element(By.TAG_NAME, "body").send_keys("f")   # from the whole production
                time.sleep(0.5)
                driver.execute_script("document.getElementById('timeline').scrollLeft = 0;")
                for _ in range(40):
                    if driver.find_elements(By.CSS_SELECTOR, "#curve-plot .key"):
                        break
                    driver.execute_script("""document.getElementById('timeline').dispatchEvent(new WheelEvent('wheel',
                        {deltaY: -100, ctrlKey: true, clientX: 120, clientY: 300, bubbles: true, cancelable: true}));""")
                    time.sleep(0.3)
                figure(len(driver.find_elements(By.CSS_SELECTOR, "#curve-plot .key")), "the keys shown zoomed in")
            result = driver.execute_async_script(MEASURE, 20 if SHORT else 120)
            for part in ("idle", "pan", "zoom"):
                fps, worst = result[part]
                figure(fps, "the curve view's %s frame rate" % part)
                print("    %-25s %-5s %5.1f frames/s, longest frame %5.1f ms (goal: 55 frames/s)" % (view, part, fps, worst))
    finally:
        driver.quit()
        editor.close()


def timeline_production(sections, end=None, tempo=None):
    """Sections of every family spread over 10 minutes in 40 rows (and a
    tempo file)."""
    d = tempfile.mkdtemp()
    families = ["background", "efxColor", "objectShader", "particleTex", "camera", "glslshaderbind", "sound"]
    span = end - 10 if end else 600
    with open(os.path.join(d, "main.kvx"), "w") as f:
        if end:
            f.write("demo_end %g\n" % end)
        for i in range(sections):
            f.write("[%s]\nid s%d\nstart %g\nend %g\nlayer %d\n\n" % (
                families[i % len(families)], i, (i * 0.37) % span, (i * 0.37) % span + 2 + i % 9, i % 40))
    if tempo:
        with open(os.path.join(d, "tempo.txt"), "w") as f:
            f.write(tempo)
    return d


def timeline_page(d, sections):
    """The editor (without an engine) on a production, and a browser of
    1600x900 on its page once every bar is there."""
    editor = Editor(d, engine=False)
    driver = browser(1600, 900)
    driver.set_script_timeout(600)
    driver.get(editor.url)
    for _ in range(100):
        if len(driver.find_elements("css selector", ".bar")) == sections:
            break
        time.sleep(0.2)
    return editor, driver


def pan_zoom(sections=200 if SHORT else 2000):
    editor, driver = timeline_page(timeline_production(sections), sections)
    try:
        result = driver.execute_async_script(MEASURE, 20 if SHORT else 120)
        print("  %d sections in %d rows:" % (sections, 40))
        for part in ("idle", "pan", "zoom"):
            fps, worst = result[part]
            figure(fps, "the page's %s frame rate" % part)
            print("    %-5s %5.1f frames/s, longest frame %5.1f ms" % (part, fps, worst))
    finally:
        driver.quit()
        editor.close()


def grid_pan(sections=200 if SHORT else 2000):
    """The tempo grid over a 10-minute production: bars, beats and quarters
    drawn on the ruler, the rows and (zoomed in) every quarter beat, while
    the timeline pans and zooms."""
    tempo = "bpm 174\nfirst_beat 0.2\nchange 97 140\nchange 200 128 3\n" + \
        "".join("marker %g part %d\n" % (i * 15, i + 1) for i in range(40))
    editor, driver = timeline_page(timeline_production(sections, end=600, tempo=tempo), sections)
    try:
        body = driver.find_element("css selector", "body")
        body.send_keys("b")   # the ruler in bars and beats
        print("  %d sections, 10 minutes, 3 tempi, 40 markers, the ruler in bars:" % sections)
        for view in ("whole production", "closest zoom"):
            if view == "closest zoom":
                for _ in range(40):
                    body.send_keys("+")
                time.sleep(0.5)
                driver.execute_script("document.getElementById('timeline').scrollLeft = 200000;")
                time.sleep(0.3)
                figure(driver.execute_script("return document.getElementById('ruler-grid').width"), "the grid's width")
            result = driver.execute_async_script(MEASURE, 20 if SHORT else 120)
            for part in ("idle", "pan", "zoom"):
                fps, worst = result[part]
                figure(fps, "the grid's %s frame rate" % part)
                print("    %-17s %-5s %5.1f frames/s, longest frame %5.1f ms (goal: 55 frames/s)" % (view, part, fps, worst))
    finally:
        driver.quit()
        editor.close()


def main():
    failed = False
    light = [
        ("Drop to engine", lambda: drop_latency("light production", light_production(), 0)),
        ("Scrubbing at 60 requests/s", lambda: scrub_cost("light production", light_production())),
        ("Live picture", lambda: preview_cost("light production", light_production())),
        ("Memory over 20 edits", lambda: memory(light_production())),
        ("Pan and zoom in Chromium", pan_zoom),
        ("Key to engine", lambda: key_latency("light production", curve_production(3))),
        ("Curve view pan and zoom", curve_pan_zoom),
        ("Shader save to engine", lambda: shader_latency("light production", shader_production())),
        ("Render from the page", render_cost),
        ("Tempo grid pan and zoom", grid_pan),
    ]
    parts = [
        ("Drop to engine", lambda: (drop_latency("light production", light_production(), 0),
                                    drop_latency("sample production", demo_production(), 3))),
        ("Scrubbing at 60 requests/s", lambda: (scrub_cost("light production", light_production()),
                                                scrub_cost("sample production", demo_production()))),
        ("Live picture", lambda: (preview_cost("light production", light_production()),
                                  preview_cost("sample production", demo_production()))),
        ("Memory over 1,000 edits", lambda: memory(light_production())),
        ("Pan and zoom in Chromium", pan_zoom),
        ("Key to engine", lambda: key_latency("light production", curve_production(3))),
        ("Curve view pan and zoom", curve_pan_zoom),
        ("Shader save to engine", lambda: shader_latency("light production", shader_production())),
        ("Render from the page", render_cost),
        ("Tempo grid pan and zoom", grid_pan),
    ]
    wanted = ARGS[1:] or None
    for title, run in light if SHORT else parts:
        if wanted and not any(w.lower() in title.lower() for w in wanted):
            continue
        print(title)
        try:
            run()
        except Exception as err:   # a failed part prints no figures
            print("  failed: %s" % err)
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
