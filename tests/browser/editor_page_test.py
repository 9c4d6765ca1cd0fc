#!/usr/bin/python3
"""The editor's page in a real browser (Debian's headless Chromium, driven
through chromedriver): every section is a bar a person can reach with Tab and
a screen reader can name, the wheel zooms and F fits, dragging a bar writes
its script and Ctrl+Z takes it back, Space and the ruler drive the engine
the editor starts, and the page's picture is kept as the test's artefact.

Usage: editor_page_test.py TESSERA_EDIT ARTEFACT_DIR FONT_ATLAS SPLINE_SAMPLE [TEST...]
"""
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

EDITOR, ARTEFACTS, FONT, SPLINE_SAMPLE = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]

SCRIPT = (
    "demo_end 12\n"
    "; the sky\r\n[background]\r\nid sky\r\nstart 1\r\nend 9\r\nlayer 2\r\nsTexture data/sky.tga\r\n\n"
    "[objectShader]\nid torus\nstart 2.5\nend 8\nlayer 30\nenabled 0\n"
    "[efxFader]\nid fade\nstart 10\nend 12\nlayer 90\n"
    "[sound]\nid music\nstart 0\nend 12\n"
    "[loading]\nstart 100\nend 101\n"
)


def browser():
    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1280,720"):
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + tempfile.mkdtemp())
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def start_editor(directory, *options, env=None):
    """tessera-edit on a data directory, and the URL it printed."""
    editor = subprocess.Popen([EDITOR, "--port", "0", *options, directory], stdout=subprocess.PIPE, text=True, env=env)
    line = editor.stdout.readline()
    match = re.match(r"tessera-edit: (http://\S+)$", line.strip())
    if not match:
        editor.kill()
        raise RuntimeError("no URL from tessera-edit: %r" % line)
    return editor, match.group(1)


def stop_editor(editor):
    editor.terminate()
    editor.wait(timeout=30)
    editor.stdout.close()


class EditorPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        with open(os.path.join(cls.dir, "main.kvx"), "w", newline="") as f:
            f.write(SCRIPT)
        cls.editor, cls.url = start_editor(cls.dir, "--no-engine")
        cls.driver = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        stop_editor(cls.editor)

    def setUp(self):
        # Every test starts from the script's own bytes.
        with open(os.path.join(self.dir, "main.kvx"), "w", newline="") as f:
            f.write(SCRIPT)

    def open(self):
        self.driver.get(self.url)
        WebDriverWait(self.driver, 20).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".bar")) == 5)
        return {b.get_attribute("data-section-id"): b for b in self.driver.find_elements(By.CSS_SELECTOR, ".bar")}

    def test_every_section_is_a_named_bar_on_its_layer(self):
        bars = self.open()
        self.assertEqual(set(bars), {"sky", "torus", "fade", "music", ""})
        self.assertEqual(bars["sky"].get_attribute("aria-label"), "background sky, start 1, end 9, layer 2")
        self.assertEqual(bars["torus"].get_attribute("aria-label"), "objectShader torus, start 2.5, end 8, layer 30, disabled")
        self.assertIn("disabled", bars["torus"].get_attribute("class"))
        self.assertIn("f3d", bars["torus"].get_attribute("class"))
        self.assertEqual(bars["sky"].text, "background · sky")
        # Bars stand where their times are: the sky is 8 seconds long and
        # starts 1 second in; the torus is 5.5 seconds long.
        sky, torus = bars["sky"].rect, bars["torus"].rect
        per_second = sky["width"] / 8
        self.assertAlmostEqual(torus["width"], 5.5 * per_second, delta=2)
        self.assertAlmostEqual(torus["x"] - sky["x"], 1.5 * per_second, delta=2)
        # Layers are rows from the lowest up: the sky's row is above the torus's.
        self.assertLess(sky["y"], torus["y"])
        status = self.driver.find_element(By.ID, "status").text
        self.assertEqual(status, "5 sections in 1 script")
        # No engine: no place for its picture.
        WebDriverWait(self.driver, 5).until(
            lambda d: not d.find_element(By.ID, "preview-box").is_displayed(), "the picture's box shows without an engine")

    def test_keys_reach_every_bar_and_the_wheel_zooms(self):
        bars = self.open()
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.TAB)
        reached = set()
        # Past the tools, every bar in turn.
        for _ in range(40):
            active = self.driver.switch_to.active_element
            if "bar" in (active.get_attribute("class") or ""):
                reached.add(active.get_attribute("aria-label"))
            active.send_keys(Keys.TAB)
        self.assertEqual(len(reached), 5)
        before = bars["sky"].rect["width"]
        self.driver.execute_script(
            "document.getElementById('timeline').dispatchEvent(new WheelEvent('wheel',"
            "{deltaY: -100, ctrlKey: true, clientX: 300, clientY: 200, bubbles: true, cancelable: true}));")
        # (Drawn stretched until the wheel rests: the box as shown, transforms included.)
        width = "return document.querySelector('[data-section-id=sky]').getBoundingClientRect().width"
        self.assertAlmostEqual(self.driver.execute_script(width), before * 1.25, delta=2)
        time.sleep(0.5)
        self.assertAlmostEqual(self.driver.find_element(By.CSS_SELECTOR, "[data-section-id=sky]").rect["width"],
                               before * 1.25, delta=2)
        body.send_keys("f")
        fitted = self.driver.find_element(By.CSS_SELECTOR, "[data-section-id=sky]").rect["width"]
        self.assertAlmostEqual(fitted, before, delta=2)

    def script(self):
        with open(os.path.join(self.dir, "main.kvx"), newline="") as f:
            return f.read()

    def wait_for_script(self, text):
        try:
            WebDriverWait(self.driver, 20).until(lambda d: self.script() == text)
        except Exception:
            self.assertEqual(self.script(), text)

    def wait_for_label(self, section_id, label):
        """Until the page shows the bar so named (it may be redrawn meanwhile)."""
        WebDriverWait(self.driver, 10, ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda d: d.find_element(By.CSS_SELECTOR, "[data-section-id=%s]" % section_id).get_attribute(
                "aria-label") == label)

    def test_dragging_bars_writes_the_script_and_ctrl_z_takes_it_back(self):
        bars = self.open()
        sky = bars["sky"]
        per_second = sky.rect["width"] / 8
        # The middle, 3.3 seconds to the right: snapped to 3 whole seconds.
        ActionChains(self.driver).move_to_element(sky).click_and_hold().move_by_offset(
            round(3.3 * per_second), 0).release().perform()
        moved = SCRIPT.replace("start 1\r\nend 9\r\n", "start 4\r\nend 12\r\n")
        self.wait_for_script(moved)
        self.wait_for_label("sky", "background sky, start 4, end 12, layer 2")

        # Its right edge, one second back: only the end changes.
        torus = self.driver.find_element(By.CSS_SELECTOR, "[data-section-id=torus]")
        ActionChains(self.driver).move_to_element_with_offset(torus, torus.rect["width"] / 2 - 2, 0).click_and_hold(
        ).move_by_offset(round(-1 * per_second), 0).release().perform()
        self.wait_for_script(moved.replace("end 8\nlayer 30", "end 7\nlayer 30"))
        # The page redraws from the answer: the bars found before are gone.
        self.wait_for_label("torus", "objectShader torus, start 2.5, end 7, layer 30, disabled")

        # One row down: the torus's row, layer 30.
        sky = self.driver.find_element(By.CSS_SELECTOR, "[data-section-id=sky]")
        ActionChains(self.driver).move_to_element(sky).click_and_hold().move_by_offset(0, 30).release().perform()
        self.wait_for_script(moved.replace("end 8\nlayer 30", "end 7\nlayer 30").replace("layer 2\r\n", "layer 30\r\n"))

        # Ctrl+Z three times: the bytes the file had.
        for _ in range(3):
            ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
            time.sleep(0.3)
        self.wait_for_script(SCRIPT)
        ActionChains(self.driver).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys("z").key_up(
            Keys.SHIFT).key_up(Keys.CONTROL).perform()
        self.wait_for_script(moved)
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
        self.wait_for_script(SCRIPT)

    def key(self, *keys, ctrl=False, shift=False):
        chain = ActionChains(self.driver)
        if ctrl:
            chain.key_down(Keys.CONTROL)
        if shift:
            chain.key_down(Keys.SHIFT)
        chain.send_keys(*keys)
        if shift:
            chain.key_up(Keys.SHIFT)
        if ctrl:
            chain.key_up(Keys.CONTROL)
        chain.perform()

    def bar(self, section_id):
        return self.driver.find_element(By.CSS_SELECTOR, "[data-section-id='%s']" % section_id)

    def test_several_bars_move_together_and_duplicate_delete_and_undo_have_keys(self):
        self.open()
        ActionChains(self.driver).click(self.bar("sky")).key_down(Keys.CONTROL).click(self.bar("torus")).key_up(
            Keys.CONTROL).perform()
        self.assertEqual(self.bar("torus").get_attribute("aria-pressed"), "true")
        # One beat (half a second without music), then one frame (1/25 s).
        self.key(Keys.ARROW_RIGHT)
        beat = SCRIPT.replace("start 1\r\nend 9\r\n", "start 1.5\r\nend 9.5\r\n").replace(
            "start 2.5\nend 8\n", "start 3\nend 8.5\n")
        self.wait_for_script(beat)
        self.key(Keys.ARROW_RIGHT, shift=True)
        self.wait_for_script(SCRIPT.replace("start 1\r\nend 9\r\n", "start 1.54\r\nend 9.54\r\n").replace(
            "start 2.5\nend 8\n", "start 3.04\nend 8.54\n"))
        # Ctrl+D: each gets a copy right after it, with an id of its own.
        self.key("d", ctrl=True)
        WebDriverWait(self.driver, 10).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".bar")) == 7)
        self.assertIn("[background]\nid sky_2\nstart 9.54\nend 17.54\n", self.script())
        self.assertIn("[objectShader]\nid torus_2\nstart 8.54\nend 14.04\n", self.script())
        # Delete takes away what is selected (the originals stay selected).
        self.key(Keys.DELETE)
        WebDriverWait(self.driver, 10).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".bar")) == 5)
        self.assertNotIn("id sky\r\n", self.script())
        self.assertIn("id sky_2", self.script())
        for _ in range(4):
            self.key("z", ctrl=True)
            time.sleep(0.3)
        self.wait_for_script(SCRIPT)

    def test_the_command_list_finds_an_action_by_name_and_runs_it_as_its_key_and_button_do(self):
        self.open()
        # A button names the keys of its action; it can act only when its key can.
        duplicate = self.driver.find_element(By.ID, "duplicate")
        self.assertEqual(duplicate.get_attribute("title"), "Duplicate the selected sections (Ctrl+D)")
        self.assertFalse(duplicate.is_enabled())

        def commands(words):
            self.key("k", ctrl=True)
            find = self.driver.switch_to.active_element
            self.assertEqual(find.get_attribute("id"), "commands-find")
            find.send_keys(words)
            return [(li.find_element(By.TAG_NAME, "span").text, li.get_attribute("aria-disabled") == "true",
                     (li.find_elements(By.TAG_NAME, "kbd") or [None])[0])
                    for li in self.driver.find_elements(By.CSS_SELECTOR, "#commands-list li")]

        # Nothing selected: listed, with its key, but it cannot act.
        found = commands("dupl")
        self.assertEqual([(name, off, kbd.text) for name, off, kbd in found],
                         [("Duplicate the selected sections", True, "Ctrl+D")])
        self.key(Keys.ENTER)
        self.assertFalse(self.driver.find_element(By.ID, "commands").is_displayed())
        time.sleep(0.3)
        self.assertEqual(self.script(), SCRIPT)

        self.bar("sky").click()
        self.assertTrue(duplicate.is_enabled())
        found = commands("sections dup")
        self.assertEqual([(name, off) for name, off, _ in found], [("Duplicate the selected sections", False)])
        self.key(Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".bar")) == 6)
        self.assertIn("[background]\nid sky_2\nstart 9\nend 17\n", self.script())
        # Arrows choose among several; Escape closes the list and runs nothing.
        found = commands("undo")
        self.assertIn(("Undo", False), [(name, off) for name, off, _ in found])
        self.key(Keys.ESCAPE)
        self.assertFalse(self.driver.find_element(By.ID, "commands").is_displayed())
        self.assertIn("id sky_2", self.script())
        commands("redo undo")   # (no row has both words)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#commands-list li"), [])
        self.key(Keys.ESCAPE)
        commands("the")
        names = [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#commands-list li")]
        self.key(Keys.ARROW_DOWN)
        chosen = self.driver.find_element(By.CSS_SELECTOR, '#commands-list li[aria-selected="true"]').text
        self.assertEqual(chosen, names[1])
        self.key(Keys.ESCAPE)
        self.driver.find_element(By.ID, "undo").click()
        self.wait_for_script(SCRIPT)

    def test_the_keyboard_alone_selects_deletes_and_lists_every_key(self):
        self.open()
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.TAB)
        # Tab walks the bars by layer (the rows from the top), then by time.
        walked = []
        for _ in range(40):
            active = self.driver.switch_to.active_element
            if "bar" in (active.get_attribute("class") or "").split():
                walked.append(active.get_attribute("data-section-id"))
                if active.get_attribute("data-section-id") == "sky":
                    sky = active
            if len(walked) == 5:
                break
            active.send_keys(Keys.TAB)
        self.assertEqual(walked, ["music", "", "sky", "torus", "fade"])
        # Enter on a focused bar selects it; Delete then deletes it.
        sky.send_keys(Keys.ENTER)
        self.assertEqual(self.bar("sky").get_attribute("aria-pressed"), "true")
        self.bar("sky").send_keys(Keys.DELETE)
        WebDriverWait(self.driver, 10).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".bar")) == 4)
        self.assertNotIn("id sky", self.script())
        self.key("z", ctrl=True)
        self.wait_for_script(SCRIPT)
        # ? lists every key, from the same table the buttons and keys use.
        self.driver.find_element(By.TAG_NAME, "body").send_keys("?")
        listing = self.driver.find_element(By.ID, "keys-dialog")
        WebDriverWait(self.driver, 5).until(lambda d: listing.is_displayed())
        keys = dict(zip([k.text for k in listing.find_elements(By.TAG_NAME, "dt")],
                        [n.text for n in listing.find_elements(By.TAG_NAME, "dd")]))
        self.assertEqual(keys["Ctrl+D"], "Duplicate the selected sections")
        self.assertEqual(keys["Page Down"], "Play head a second on")
        self.driver.find_element(By.ID, "keys-close").click()
        self.assertFalse(listing.is_displayed())

    def test_overlapping_bars_of_one_layer_stand_in_lanes_and_down_makes_a_new_layer(self):
        self.open()
        # The torus moved onto the sky's layer by another program: the two
        # overlap in time, and each stays in sight and can be clicked.
        with open(os.path.join(self.dir, "main.kvx"), "w", newline="") as f:
            f.write(SCRIPT.replace("layer 30", "layer 2"))
        WebDriverWait(self.driver, 10).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".row")) == 3)
        sky, torus = self.bar("sky").rect, self.bar("torus").rect
        self.assertGreaterEqual(torus["y"], sky["y"] + sky["height"])
        for name in ("sky", "torus"):
            self.bar(name).click()
            self.assertEqual(self.bar(name).get_attribute("aria-pressed"), "true", name)
        # A bar whose start is scrolled out of view keeps its label in sight,
        # right of the row names.
        body = self.driver.find_element(By.TAG_NAME, "body")
        for _ in range(3):
            body.send_keys("+")
        time.sleep(0.5)
        self.driver.execute_script("document.getElementById('timeline').scrollLeft = 300;")
        self.assertLess(self.bar("sky").rect["x"] - self.driver.find_element(By.ID, "timeline").rect["x"], 0)
        WebDriverWait(self.driver, 5).until(lambda d: d.execute_script(
            "return document.querySelector('[data-section-id=sky] .bar-label').getBoundingClientRect().left - "
            "document.getElementById('timeline').getBoundingClientRect().left") >= 64)
        body.send_keys("f")
        # Down past the last row: a layer of its own after the last one.
        self.bar("fade").click()
        self.key(Keys.ARROW_DOWN)
        WebDriverWait(self.driver, 10).until(lambda d: "layer 91\n" in self.script())
        self.wait_for_label("fade", "efxFader fade, start 10, end 12, layer 91")

    def test_a_rubber_band_selects_the_bars_it_touches(self):
        self.open()
        sky, fade = self.bar("sky").rect, self.bar("fade").rect
        rows = self.driver.find_element(By.ID, "rows")
        # From empty space on the fader's row under the sky's end, up over it.
        start_x, start_y = sky["x"] + sky["width"] - 20, fade["y"] + fade["height"] / 2
        ActionChains(self.driver).move_to_element_with_offset(
            rows, start_x - rows.rect["x"] - rows.rect["width"] / 2, start_y - rows.rect["y"] - rows.rect["height"] / 2
        ).click_and_hold().move_by_offset(fade["x"] + fade["width"] + 10 - start_x, sky["y"] + 5 - start_y).release(
        ).perform()
        pressed = {b.get_attribute("data-section-id") for b in self.driver.find_elements(By.CSS_SELECTOR, ".bar")
                   if b.get_attribute("aria-pressed") == "true"}
        self.assertIn("fade", pressed)
        self.assertIn("sky", pressed)
        self.assertNotIn("music", pressed)

    def test_the_palette_adds_a_section_and_the_inspector_shows_a_refused_text(self):
        self.open()
        Select(self.driver.find_element(By.ID, "palette")).select_by_value("efxInverse")
        self.driver.find_element(By.ID, "add").click()
        WebDriverWait(self.driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "[data-section-id=efxinverse]"))
        # At the time 0 (no engine), on a new top layer.
        self.assertTrue(self.script().endswith("\n[efxInverse]\nid efxinverse\nstart 0\nend 4\nlayer 91\n"))
        text = self.driver.find_element(By.ID, "text")
        # (Selected once its bar is drawn: the inspector follows.)
        WebDriverWait(self.driver, 10).until(
            lambda d: text.get_attribute("value").startswith("[efxInverse]\nid efxinverse\n"), text.get_attribute("value"))
        # A text that is not one section: the reason at its line, nothing written.
        before = self.script()
        text.clear()
        text.send_keys("id loose\n[efxInverse]\nid efxinverse\n")
        self.key(Keys.ENTER, ctrl=True)
        problem = self.driver.find_element(By.ID, "problem")
        WebDriverWait(self.driver, 10).until(lambda d: problem.text)
        self.assertIn("Line 1:", problem.text)
        self.assertIn("must start with its section's header", problem.text)
        self.assertEqual(self.script(), before)
        # Esc leaves the text as saved; then Ctrl+Z is the timeline's again.
        self.key(Keys.ESCAPE)
        self.assertTrue(text.get_attribute("value").startswith("[efxInverse]\nid efxinverse\n"))
        self.key("z", ctrl=True)
        self.wait_for_script(SCRIPT)

    def test_two_pages_and_a_text_editor_stay_in_step(self):
        self.open()
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window("window")
        self.open()
        second = self.driver.current_window_handle
        try:
            self.driver.switch_to.window(first)
            self.bar("fade").click()
            self.key(Keys.ARROW_UP)
            self.wait_for_script(SCRIPT.replace("layer 90\n", "layer 30\n"))
            self.driver.switch_to.window(second)
            self.wait_for_label("fade", "efxFader fade, start 10, end 12, layer 30")
            # Saved by hand: both pages show it and say so.
            with open(os.path.join(self.dir, "main.kvx"), "w", newline="") as f:
                f.write(SCRIPT.replace("start 10\nend 12", "start 6\nend 7"))
            for handle in (second, first):
                self.driver.switch_to.window(handle)
                self.wait_for_label("fade", "efxFader fade, start 6, end 7, layer 90")
                WebDriverWait(self.driver, 10).until(
                    lambda d: "saved elsewhere" in d.find_element(By.ID, "status").text)
        finally:
            self.driver.switch_to.window(second)
            self.driver.close()
            self.driver.switch_to.window(first)

    def test_the_page_is_kept_as_a_picture(self):
        self.open()
        os.makedirs(ARTEFACTS, exist_ok=True)
        path = os.path.join(ARTEFACTS, "editor_page.png")
        self.assertTrue(self.driver.save_screenshot(path))
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


def live_picture(driver):
    """The newest live picture's time and the colour at its middle (None before the first)."""
    return driver.execute_script("""
        const img = document.getElementById('preview');
        if (!img.naturalWidth) return null;
        const c = document.createElement('canvas');
        c.width = img.naturalWidth; c.height = img.naturalHeight;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return [Number(img.dataset.time), Array.from(g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data)];""")


class EngineFixture(unittest.TestCase):
    """A production written by the test, opened by tessera-edit with the
    engine it starts beside it, in a browser of its own."""

    SCRIPT = ""

    def write_data(self):
        os.makedirs(os.path.join(self.dir, "data", "fonts"))
        with open(FONT, "rb") as f, open(os.path.join(self.dir, "data", "fonts", "font.tga"), "wb") as out:
            out.write(f.read())

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.write_data()
        with open(os.path.join(self.dir, "main.kvx"), "w") as f:
            f.write(self.SCRIPT)
        self.editor, self.url = start_editor(self.dir, env=self.editor_env())
        self.driver = browser()

    def editor_env(self):
        return None   # ours

    def tearDown(self):
        self.driver.quit()
        stop_editor(self.editor)

    def live_picture(self):
        return live_picture(self.driver)


class EditorWithEngine(EngineFixture):
    """The page over the engine tessera-edit starts beside it."""

    SCRIPT = ("sound 0\ndemo_end 0\ngl_width 320\ngl_height 240\n"
              "[background]\nid sky\nstart 0\nend 20\nlayer 1\nsTexture data/fonts/font.tga\n"
              "[loading]\nstart 100\nend 101\nstring data/fonts/font.tga\nstring data/fonts/font.tga\n"
              "param 1 1 1 1 0.2 0.1 0.8 0.14\nparam 1 1 1 1 0.19 0.09 0.81 0.15 0.003\n")

    def engine_says(self, words):
        WebDriverWait(self.driver, 30).until(lambda d: words in d.find_element(By.ID, "engine").text)

    def test_space_pauses_and_the_ruler_sets_the_time_the_play_head_shows(self):
        self.driver.get(self.url)
        self.engine_says("engine playing")
        self.driver.find_element(By.TAG_NAME, "body").send_keys(" ")
        self.engine_says("engine paused")
        sky = self.driver.find_element(By.CSS_SELECTOR, "[data-section-id=sky]")
        per_second = sky.rect["width"] / 20
        ruler = self.driver.find_element(By.ID, "ruler")
        # 5 seconds in from the ruler's left end (the row names take 64 pixels).
        ActionChains(self.driver).move_to_element_with_offset(
            ruler, -ruler.rect["width"] / 2 + 64 + round(5 * per_second), 0).click().perform()
        self.engine_says("at 5.00 s")
        head = self.driver.find_element(By.ID, "playhead").rect
        self.assertAlmostEqual(head["x"] + 1, sky.rect["x"] + 5 * per_second, delta=3)
        # Keys step the play head: a second, a frame, a second back.
        body = self.driver.find_element(By.TAG_NAME, "body")
        for key, said in ((Keys.PAGE_DOWN, "at 6.00 s"), (".", "at 6.04 s"), (Keys.PAGE_UP, "at 5.04 s")):
            body.send_keys(key)
            self.engine_says(said)
        body.send_keys(" ")
        self.engine_says("engine playing")


AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vendor", "axe-core", "axe.min.js.gz")


class EditorAccessibility(unittest.TestCase):
    """axe-core (vendored, pinned) over the page with the sample production
    open at 1366x768: no violation of any impact, with the curve view of a
    camera spline open and one of its keys picked, with the shader sources
    open, with the Render dialog open, and with the command list open."""

    def setUp(self):
        self.dir = os.path.join(tempfile.mkdtemp(), "demo")
        shutil.copytree(os.path.dirname(os.path.dirname(os.path.dirname(FONT))), self.dir)
        self.editor, self.url = start_editor(self.dir)
        self.driver = browser()
        self.driver.set_window_size(1366, 768)
        self.driver.set_script_timeout(120)

    def tearDown(self):
        self.driver.quit()
        stop_editor(self.editor)

    def violations(self):
        with gzip.open(AXE, "rt", encoding="utf-8") as f:
            self.driver.execute_script(f.read())
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document).then(r => done(r.violations.map(v =>
                v.id + " (" + v.impact + "): " + v.nodes.map(n => n.target.join(" ")).join(", "))),
              e => done(["axe failed: " + e]));""")

    def test_the_page_has_no_violations_with_the_curve_view_open(self):
        self.driver.get(self.url)
        WebDriverWait(self.driver, 30).until(lambda d: "engine playing" in d.find_element(By.ID, "engine").text)
        self.assertEqual(self.violations(), [])
        camera = [b for b in self.driver.find_elements(By.CSS_SELECTOR, ".bar")
                  if (b.get_attribute("aria-label") or "").startswith("camera ")]
        self.assertTrue(camera, "the sample production has a camera")
        camera[0].click()
        WebDriverWait(self.driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#curve-plot .key") or
                                             d.find_element(By.ID, "curve-zoom").is_displayed())
        keys = self.driver.find_elements(By.CSS_SELECTOR, "#curve-plot .key")
        if keys:
            keys[0].send_keys(Keys.ENTER)
        self.assertEqual(self.violations(), [])
        # The shader sources of its glslshaderbind, then the Render dialog.
        self.driver.find_element(By.CSS_SELECTOR, "[data-section-id=flash]").click()
        WebDriverWait(self.driver, 10).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".source-text")) == 2)
        self.assertEqual(self.violations(), [])
        self.driver.find_element(By.ID, "render").click()
        WebDriverWait(self.driver, 10).until(lambda d: d.find_element(By.ID, "render-dialog").is_displayed())
        self.assertEqual(self.violations(), [])
        self.driver.find_element(By.ID, "render-close").click()
        # The command list, a few words typed.
        self.driver.find_element(By.ID, "commands-open").click()
        self.driver.switch_to.active_element.send_keys("sel")
        self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, "#commands-list li"))
        self.assertEqual(self.violations(), [])


class EditorFirstProduction(unittest.TestCase):
    """From a folder that does not exist yet to a section in the live
    picture; and a folder the production cannot be written into."""

    def setUp(self):
        self.drivers, self.editors = [], []

    def tearDown(self):
        for d in self.drivers:
            d.quit()
        for e in self.editors:
            stop_editor(e)

    def page(self, directory, *options):
        editor, url = start_editor(directory, *options)
        self.editors.append(editor)
        driver = browser()
        self.drivers.append(driver)
        driver.get(url)
        WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, "start-production").is_displayed())
        return driver

    def test_an_empty_folder_becomes_a_production_the_palette_adds_to(self):
        directory = os.path.join(tempfile.mkdtemp(), "new show")
        driver = self.page(directory, "--new")
        self.assertTrue(os.path.isdir(directory))
        driver.find_element(By.ID, "new-production").click()
        WebDriverWait(driver, 20).until(lambda d: not d.find_element(By.ID, "start-production").is_displayed())
        with open(os.path.join(directory, "main.kvx")) as f:
            script = f.read()
        self.assertTrue(script.startswith("; A new production"), script)
        self.assertIn("\n[loading]\n", script)
        for name in ("data/loading_back.tga", "data/loading_front.tga", "data/fonts/font.tga"):
            self.assertGreater(os.path.getsize(os.path.join(directory, name)), 18, name)
        WebDriverWait(driver, 30).until(lambda d: "engine playing" in d.find_element(By.ID, "engine").text)
        # Nothing drawn yet: the picture is black. (Between two pictures the
        # image may have none: each look takes the colour it found.)
        picture = lambda: (live_picture(driver) or [None, None])[1]
        first = WebDriverWait(driver, 30).until(lambda d: picture())
        self.assertLess(sum(first[:3]), 30)
        Select(driver.find_element(By.ID, "palette")).select_by_value("background")
        driver.find_element(By.ID, "add").click()
        # (Answered once the engine started on the new production has answered:
        # a busy machine may take a while.)
        WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.CSS_SELECTOR, "[data-section-id=background]"))
        WebDriverWait(driver, 30).until(lambda d: sum((picture() or [0, 0, 0])[:3]) > 90)
        with open(os.path.join(directory, "main.kvx")) as f:
            self.assertTrue(f.read().startswith(script))
        # Once there is a production, it is not offered again.
        status, body = self.post(driver, "/api/new")
        self.assertEqual(status, 409)
        self.assertIn("already holds a production", body)
        # The engine plays the new production (60 seconds long), not the
        # empty folder's defaults (20 seconds): it was started again on it.
        self.assertNotIn("did not start", driver.find_element(By.ID, "status").text)
        self.assertEqual(self.post(driver, "/api/transport", {"op": "pause"})[0] // 100, 2)
        self.assertEqual(self.post(driver, "/api/transport", {"op": "currentTime", "value": 42})[0] // 100, 2)
        WebDriverWait(driver, 20).until(lambda d: "engine paused at 42.00 s" in d.find_element(By.ID, "engine").text)

    def post(self, driver, path, body=None):
        return driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const token = new URLSearchParams(location.search).get('token');
            fetch(arguments[0], {method: 'POST', headers: {'X-Tessera-Token': token, 'Content-Type': 'application/json'},
                                 body: JSON.stringify(arguments[1])}).then(r => r.text().then(t => done([r.status, t])));""",
            path, body or {})

    def test_music_added_to_a_production_without_sound_is_said_to_be_silent(self):
        driver = self.page(os.path.join(tempfile.mkdtemp(), "quiet"), "--new", "--no-engine")
        driver.find_element(By.ID, "new-production").click()
        WebDriverWait(driver, 20).until(lambda d: not d.find_element(By.ID, "start-production").is_displayed())
        # Its script says "sound 0"; its ruler runs to its end (demo_end 60).
        ticks = [t.text for t in driver.find_elements(By.CSS_SELECTOR, ".tick") if t.is_displayed()]
        self.assertIn("60 s", ticks)
        Select(driver.find_element(By.ID, "palette")).select_by_value("sound")
        driver.find_element(By.ID, "add").click()
        WebDriverWait(driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "[data-section-id=sound]"))
        status = driver.find_element(By.ID, "status")
        WebDriverWait(driver, 10).until(lambda d: '"sound 0"' in status.text)
        self.assertEqual(status.get_attribute("class"), "warn")
        self.assertIn("Not heard", driver.find_element(By.ID, "section-note").text)
        driver.find_element(By.ID, "render").click()
        silent = driver.find_element(By.ID, "render-silent")
        WebDriverWait(driver, 10).until(lambda d: silent.is_displayed())
        self.assertIn('"sound 0"', silent.text)
        self.assertEqual(driver.find_element(By.ID, "render-all-label").text,
                         "The whole production (1:00, 1501 frames at 25 fps)")

    def test_a_folder_that_cannot_take_the_files_keeps_what_it_held(self):
        directory = tempfile.mkdtemp()
        with open(os.path.join(directory, "data"), "w") as f:
            f.write("not a folder")
        driver = self.page(directory, "--no-engine")
        driver.find_element(By.ID, "new-production").click()
        WebDriverWait(driver, 10).until(lambda d: "cannot make the folder 'data'" in d.find_element(By.ID, "status").text)
        self.assertEqual(sorted(os.listdir(directory)), ["data"])
        with open(os.path.join(directory, "data")) as f:
            self.assertEqual(f.read(), "not a folder")
        self.assertTrue(driver.find_element(By.ID, "start-production").is_displayed())
        # A data directory that is not there, without --new: one clear message.
        missing = os.path.join(directory, "missing")
        result = subprocess.run([EDITOR, "--no-engine", missing], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot read the data directory", result.stderr)


def red_tga(path):
    with open(path, "wb") as f:
        f.write(bytes([0, 0, 2] + [0] * 9 + [8, 0, 8, 0, 24, 0]) + bytes([0, 0, 230]) * 64)


class EditorPreview(EngineFixture):
    """The engine's live picture in the page: a bar dragged to a new time is
    drawn there, and a text the engine refuses is shown at its line."""

    SCRIPT = ("sound 0\ndemo_end 0\ngl_width 320\ngl_height 240\ngl_panoramic 0\n"
              "[background]\nid red\nstart 0\nend 2\nlayer 1\nsTexture data/red.tga\n"
              "[efxFader]\nid mark\nstart 0\nend 10\nlayer 90\nparam 0 0 0 0 0 0 0 0\n"
              "[loading]\nstart 100\nend 101\nstring data/red.tga\nstring data/red.tga\n"
              "param 1 1 1 1 0.2 0.1 0.8 0.14\nparam 1 1 1 1 0.19 0.09 0.81 0.15 0.003\n")

    def write_data(self):
        super().write_data()
        red_tga(os.path.join(self.dir, "data", "red.tga"))

    def script(self):
        with open(os.path.join(self.dir, "main.kvx")) as f:
            return f.read()

    def picture(self):
        """The preview's time and the colour at its middle."""
        return self.live_picture()

    def wait_for_picture(self, at, red):
        def shown(d):
            p = self.picture()
            return p and abs(p[0] - at) < 0.01 and (p[1][0] > 150) == red and p[1][1] < 60
        WebDriverWait(self.driver, 30).until(shown, "picture at %s not %s: %s" % (at, red, self.picture()))

    def test_a_dragged_bar_is_drawn_at_its_new_time_and_a_refused_text_shows_its_line(self):
        self.driver.get(self.url)
        WebDriverWait(self.driver, 30).until(lambda d: "engine playing" in d.find_element(By.ID, "engine").text)
        self.driver.find_element(By.TAG_NAME, "body").send_keys(" ")
        WebDriverWait(self.driver, 30).until(lambda d: "engine paused" in d.find_element(By.ID, "engine").text)
        red = self.driver.find_element(By.CSS_SELECTOR, "[data-section-id=red]")
        per_second = red.rect["width"] / 2
        ruler = self.driver.find_element(By.ID, "ruler")
        ActionChains(self.driver).move_to_element_with_offset(
            ruler, -ruler.rect["width"] / 2 + 64 + round(5.5 * per_second), 0).click().perform()
        at = float(WebDriverWait(self.driver, 30).until(
            lambda d: re.search(r"at (5\.\d\d) s", d.find_element(By.ID, "engine").text)).group(1))
        self.wait_for_picture(at, red=False)
        # 4.2 seconds to the right: snapped to 4, so the picture is there.
        ActionChains(self.driver).move_to_element(red).click_and_hold().move_by_offset(
            round(4.2 * per_second), 0).release().perform()
        WebDriverWait(self.driver, 20).until(lambda d: "id red\nstart 4\nend 6\n" in self.script())
        self.wait_for_picture(at, red=True)

        # The inspector: a picture that is not there. The engine's message,
        # at the line that names it; nothing changes.
        before = self.script()
        text = self.driver.find_element(By.ID, "text")
        self.assertIn("id red\n", text.get_attribute("value"))
        text.clear()
        text.send_keys("[background]\nid red\nstart 4\nend 6\nlayer 1\nsTexture data/gone.tga\n")
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys(Keys.ENTER).key_up(Keys.CONTROL).perform()
        problem = self.driver.find_element(By.ID, "problem")
        WebDriverWait(self.driver, 20).until(lambda d: problem.text)
        self.assertIn("Line 6: the engine refused it: Error loading 'data/gone.tga'", problem.text)
        self.assertEqual(self.script(), before)
        self.wait_for_picture(at, red=True)
        # A text it takes.
        text.clear()
        text.send_keys("[background]\nid red\nstart 5\nend 6\nlayer 1\nsTexture data/red.tga\n")
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys(Keys.ENTER).key_up(Keys.CONTROL).perform()
        WebDriverWait(self.driver, 20).until(lambda d: "id red\nstart 5\nend 6\n" in self.script())
        # (Its own change, told by an event before the answer, is not "changed elsewhere".)
        self.assertEqual(problem.text, "")
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "editor_preview.png"))



def save_as_another_program_does(path, data):
    """Written beside, then renamed over the file (as editors and paint
    programs save)."""
    temporary = path + ".saving"
    with open(temporary, "wb") as f:
        f.write(data)
    os.rename(temporary, path)


def tga(rgb):
    return bytes([0, 0, 2] + [0] * 9 + [8, 0, 8, 0, 24, 0]) + bytes(rgb[::-1]) * 64


def tint(factor):
    return ("uniform sampler2D picture;\nvoid main() {\n"
            "  gl_FragColor = texture2D(picture, gl_TexCoord[0].st) * %s;\n}\n" % factor).encode()


class TintFixture(EngineFixture):
    """A picture drawn through a tint shader, and the colour it shows."""

    SCRIPT = ("sound 0\ndemo_end 0\ngl_width 320\ngl_height 240\ngl_panoramic 0\n"
              "[glslshaderbind]\nid tint\nstart 0\nend 20\nlayer 1\nsV data/pass.vert\nsF data/tint.frag\n"
              "[background]\nid picture\nstart 0\nend 20\nlayer 2\nsTexture data/picture.tga\n"
              "[glslshaderunbind]\nid untint\nstart 0\nend 20\nlayer 3\n"
              "[loading]\nstart 100\nend 101\nstring data/fonts/font.tga\nstring data/fonts/font.tga\n"
              "param 1 1 1 1 0.2 0.1 0.8 0.14\nparam 1 1 1 1 0.19 0.09 0.81 0.15 0.003\n")

    def write_data(self):
        super().write_data()
        data = os.path.join(self.dir, "data")
        with open(os.path.join(data, "picture.tga"), "wb") as f:
            f.write(tga((230, 0, 0)))
        with open(os.path.join(data, "pass.vert"), "w") as f:
            f.write("void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n")
        with open(os.path.join(data, "tint.frag"), "wb") as f:
            f.write(tint("vec4(1.0)"))

    def colour(self):
        """The colour at the middle of the newest live picture."""
        picture = self.live_picture()
        return picture and picture[1][:3]

    def wait_for_colour(self, channel):
        """Until the picture is clearly that channel (0 red, 1 green, 2 blue) alone."""
        def shown(d):
            c = self.colour()
            return c and c[channel] > 150 and all(v < 70 for i, v in enumerate(c) if i != channel)
        WebDriverWait(self.driver, 30).until(shown, "the picture is not %s: %s" % ("rgb"[channel], self.colour()))

    def status(self):
        return self.driver.find_element(By.ID, "status").text


class EditorLiveFiles(TintFixture):
    """Files saved by other programs while the editor runs reach its engine:
    a picture and a shader source show in the live picture, a broken source
    keeps the last good one and the page says why."""

    def test_a_picture_and_a_shader_saved_elsewhere_show_and_a_broken_shader_keeps_the_last_good_one(self):
        self.driver.get(self.url)
        WebDriverWait(self.driver, 30).until(lambda d: "engine playing" in d.find_element(By.ID, "engine").text)
        self.wait_for_colour(0)
        data = os.path.join(self.dir, "data")
        with open(os.path.join(self.dir, "main.kvx"), "rb") as f:
            script = f.read()

        save_as_another_program_does(os.path.join(data, "picture.tga"), tga((0, 230, 0)))
        self.wait_for_colour(1)
        WebDriverWait(self.driver, 10).until(lambda d: "the engine: reloaded data/picture.tga" in self.status())

        save_as_another_program_does(os.path.join(data, "tint.frag"), tint("vec4(0.0, 0.0, 0.0, 1.0) + vec4(0.0, 0.0, 0.9, 0.0)"))
        self.wait_for_colour(2)
        WebDriverWait(self.driver, 10).until(lambda d: "the engine: reloaded data/tint.frag" in self.status())

        # A source that does not compile: the page says so with the driver's
        # words, and the engine keeps drawing with the program that worked.
        save_as_another_program_does(os.path.join(data, "tint.frag"), b"void main() { gl_FragColor = nothing; }\n")
        WebDriverWait(self.driver, 10).until(lambda d: "data/tint.frag" in self.status() and
                                             "the last good version stays" in self.status(), self.status())
        time.sleep(1)
        self.wait_for_colour(2)
        # Scripts reach the engine through the editor only: none was written
        # by the reloads, and an edit's save is not read again by the engine.
        with open(os.path.join(self.dir, "main.kvx"), "rb") as f:
            self.assertEqual(f.read(), script)
        self.driver.find_element(By.CSS_SELECTOR, "[data-section-id=picture]").click()
        self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_DOWN)
        WebDriverWait(self.driver, 10).until(lambda d: open(os.path.join(self.dir, "main.kvx"), "rb").read() != script)
        time.sleep(1.5)
        self.assertNotIn("main.kvx", self.status())



class EditorShaders(TintFixture):
    """A glslshaderbind's sources edited in the page: a save that does not
    compile shows the driver's words at their line while the picture keeps
    the last good program; the fix shows; saves are undo steps that give the
    bytes back; a source deleted while open is refused with nothing written."""

    # The fragment source with a comment and Windows line endings: a save
    # rewrites the lines it changes and keeps every other byte.
    FRAG = (b"// tints the picture\r\nuniform sampler2D picture;\r\nvoid main() {\r\n"
            b"  gl_FragColor = texture2D(picture, gl_TexCoord[0].st) * vec4(1.0);\r\n}\r\n")

    def write_data(self):
        super().write_data()
        with open(os.path.join(self.dir, "data", "tint.frag"), "wb") as f:
            f.write(self.FRAG)

    def frag(self):
        with open(os.path.join(self.dir, "data", "tint.frag"), "rb") as f:
            return f.read()

    def source(self, file):
        return self.driver.find_element(By.CSS_SELECTOR, '.source-text[data-file="%s"]' % file)

    def save_text(self, file, text):
        area = self.source(file)
        self.driver.execute_script("arguments[0].value = arguments[1];"
                                   "arguments[0].dispatchEvent(new Event('input'));", area, text)
        area.send_keys(Keys.CONTROL, "s")

    def bad_lines(self, file):
        area = self.source(file)
        gutter = area.find_element(By.XPATH, "preceding-sibling::pre")
        return [int(s.get_attribute("data-line")) for s in gutter.find_elements(By.CSS_SELECTOR, ".bad")]

    def errors(self, file):
        wrap = self.source(file).find_element(By.XPATH, "ancestor::div[@class='source']")
        return wrap.find_element(By.CSS_SELECTOR, ".source-errors").text

    def test_a_broken_save_shows_at_its_line_keeps_the_picture_and_is_undone_to_the_bytes(self):
        self.driver.get(self.url)
        WebDriverWait(self.driver, 30).until(lambda d: "engine playing" in d.find_element(By.ID, "engine").text)
        self.wait_for_colour(0)
        self.driver.find_element(By.CSS_SELECTOR, "[data-section-id=tint]").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.source("data/tint.frag").get_attribute("value"))
        self.assertEqual(self.source("data/tint.frag").get_attribute("value"), self.FRAG.decode().replace("\r\n", "\n"))
        self.assertIn("void main()", self.source("data/pass.vert").get_attribute("value"))

        # Line 4 broken: the driver's message at line 4, the picture stays red.
        broken = self.FRAG.decode().replace("\r\n", "\n").replace("vec4(1.0)", "nothing")
        self.save_text("data/tint.frag", broken)
        WebDriverWait(self.driver, 10).until(lambda d: self.bad_lines("data/tint.frag") == [4])
        self.assertIn("nothing", self.errors("data/tint.frag"))
        self.assertIn("undeclared", self.errors("data/tint.frag"))
        self.assertEqual(self.frag(), self.FRAG.replace(b"vec4(1.0)", b"nothing"))
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "editor_shaders.png"))
        time.sleep(1)
        self.wait_for_colour(0)

        # The fix shows, and the marks go.
        self.save_text("data/tint.frag", broken.replace("nothing", "vec4(0.0, 0.0, 0.0, 1.0) + vec4(0.0, 0.0, 0.9, 0.0)"))
        self.wait_for_colour(2)
        WebDriverWait(self.driver, 10).until(lambda d: self.bad_lines("data/tint.frag") == [] and
                                             self.errors("data/tint.frag") == "")

        # Two saves, two undo steps: the bytes as they were, the picture red.
        self.driver.find_element(By.ID, "undo").click()
        WebDriverWait(self.driver, 10).until(lambda d: b"nothing" in self.frag())
        self.driver.find_element(By.ID, "undo").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.frag() == self.FRAG)
        self.wait_for_colour(0)
        WebDriverWait(self.driver, 10).until(lambda d: "vec4(1.0)" in self.source("data/tint.frag").get_attribute("value"))

        # The vertex source deleted while being edited: its save is refused,
        # nothing written.
        area = self.source("data/pass.vert")
        self.driver.execute_script("arguments[0].value = 'void main() { gl_Position = ftransform(); }';"
                                   "arguments[0].dispatchEvent(new Event('input'));", area)
        os.remove(os.path.join(self.dir, "data", "pass.vert"))
        area.send_keys(Keys.CONTROL, "s")
        WebDriverWait(self.driver, 10).until(lambda d: "nothing was written" in self.errors("data/pass.vert"))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "data", "pass.vert")))


class RenderFixture(EngineFixture):
    """A production for the Render dialog, and its controls."""

    SCRIPT = ("sound 0\ndemo_end 2\nloop 1\nrecord_fps 25\ngl_width 320\ngl_height 240\n"
              "[background]\nid picture\nstart 0\nend 2\nlayer 1\nsTexture data/red.tga\n"
              "[loading]\nstart 100\nend 101\nstring data/fonts/font.tga\nstring data/fonts/font.tga\n"
              "param 1 1 1 1 0.2 0.1 0.8 0.14\nparam 1 1 1 1 0.19 0.09 0.81 0.15 0.003\n")

    def write_data(self):
        super().write_data()
        red_tga(os.path.join(self.dir, "data", "red.tga"))

    def renders(self):
        folder = os.path.join(self.dir, "renders")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def state(self):
        return self.driver.find_element(By.ID, "render-status").text

    def start(self, size="", fps="25"):
        Select(self.driver.find_element(By.ID, "render-size")).select_by_value(size)
        Select(self.driver.find_element(By.ID, "render-fps")).select_by_value(fps)
        self.driver.find_element(By.ID, "render-start").click()


class EditorRender(RenderFixture):
    """Renders from the page: a whole production to 100 %, its video played
    in the page; a cancelled render leaves no file; a render that fails
    says why."""

    def test_a_render_reaches_the_end_plays_in_the_page_and_a_cancelled_or_failed_one_leaves_nothing(self):
        self.driver.get(self.url)
        WebDriverWait(self.driver, 30).until(lambda d: "engine playing" in d.find_element(By.ID, "engine").text)
        self.driver.find_element(By.ID, "render").click()
        # The dialog says what the whole production holds, as the render then counts it.
        self.assertEqual(self.driver.find_element(By.ID, "render-all-label").text,
                         "The whole production (0:02, 51 frames at 25 fps)")
        self.start()
        WebDriverWait(self.driver, 120).until(lambda d: "wrote renders/render-001.mp4" in self.state(), self.state())
        bar = self.driver.find_element(By.ID, "render-bar")
        self.assertEqual(bar.get_attribute("value"), bar.get_attribute("max"))
        self.assertEqual(bar.get_attribute("max"), "51")   # 0 s to 2 s, both ends, at 25 frames a second
        self.assertEqual(self.renders(), ["render-001.mp4"])
        # The video plays in the page: its length, and a decoded red frame.
        played = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const v = document.getElementById('render-video');
            const look = () => {
              const c = document.createElement('canvas');
              c.width = v.videoWidth; c.height = v.videoHeight;
              const g = c.getContext('2d');
              g.drawImage(v, 0, 0);
              done([v.duration, v.videoWidth, v.videoHeight, Array.from(g.getImageData(c.width / 2, c.height / 2, 1, 1).data)]);
            };
            v.muted = true;
            const go = () => { v.currentTime = 1; v.addEventListener('seeked', look, { once: true }); };
            if (v.readyState >= 1) go(); else v.addEventListener('loadedmetadata', go, { once: true });
            setTimeout(() => done(['no video: ' + (v.error && v.error.message)]), 20000);""")
        self.assertAlmostEqual(played[0], 2.0, delta=0.1, msg=played)
        self.assertEqual(played[1:3], [320, 240])
        r, g, b, _ = played[3]
        self.assertTrue(r > 180 and g < 60 and b < 60, played)

        # The same through the farm on this machine's cores: the next number.
        self.driver.find_element(By.ID, "render-farm").click()
        self.start()
        WebDriverWait(self.driver, 120).until(lambda d: "wrote renders/render-002.mp4" in self.state(), self.state())
        self.assertEqual(bar.get_attribute("value"), "51")
        self.driver.find_element(By.ID, "render-farm").click()
        self.assertEqual(self.renders(), ["render-001.mp4", "render-002.mp4"])

        # Cancelled once under way: no new file, no work left behind.
        self.start(size="1920x1080", fps="60")
        WebDriverWait(self.driver, 60).until(
            lambda d: re.search(r"render: [1-9][0-9]*/121 frames", d.find_element(By.ID, "render-text").text))
        self.driver.find_element(By.ID, "dialog-cancel").click()
        WebDriverWait(self.driver, 30).until(lambda d: "cancelled" in self.state(), self.state())
        self.assertEqual(self.renders(), ["render-001.mp4", "render-002.mp4"])

        # A picture gone: the render stops with the engine's words.
        os.remove(os.path.join(self.dir, "data", "red.tga"))
        self.start()
        WebDriverWait(self.driver, 60).until(lambda d: "red.tga" in self.state(), self.state())
        self.assertIn("failed", self.driver.find_element(By.ID, "render-status").get_attribute("class"))
        self.assertEqual(self.renders(), ["render-001.mp4", "render-002.mp4"])
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "editor_render.png"))


class EditorRenderHeadless(RenderFixture):
    """On a machine without a display (a render box behind an ssh tunnel)
    the engine and the render each start a virtual display of their own,
    and the render reaches its end."""

    def editor_env(self):
        return {k: v for k, v in os.environ.items() if k != "DISPLAY"}

    def test_a_render_without_a_display_reaches_the_end(self):
        self.driver.get(self.url)
        WebDriverWait(self.driver, 60).until(lambda d: "engine playing" in d.find_element(By.ID, "engine").text)
        self.driver.find_element(By.ID, "render").click()
        self.start()
        WebDriverWait(self.driver, 120).until(lambda d: "wrote renders/render-001.mp4" in self.state(), self.state())
        self.assertEqual(self.driver.find_element(By.ID, "render-bar").get_attribute("value"), "51")
        self.assertEqual(self.renders(), ["render-001.mp4"])


class EditorCurves(EngineFixture):
    """A section's spline in the curve view: drawn as the engine evaluates
    it, its keys dragged, moved together, added and removed, each change in
    the file's bytes of that number only, in the live picture, and undone."""

    PLACE = (b"; where the logo goes\r\n{ 0.6, 0.6, 0, 0, 0 }\r\n{ 0.6, 0.6, 0, 0.1, 0 }\r\n"
             b"0.6 0.6 0 -0.1 0.05\r\n{ 0.7, 0.7, 10, 0, 0 }\r\n{ 0.6, 0.6, 0, 0.05, -0.05 }\r\n")
    SCRIPT = ("sound 0\ndemo_end 0\ngl_width 320\ngl_height 240\ngl_panoramic 0\n"
              "[image2D]\nid logo\nstart 0\nend 10\nlayer 1\nsTexture data/red.tga\ncPlace data/place.spl\n"
              "[loading]\nstart 100\nend 101\nstring data/red.tga\nstring data/red.tga\n"
              "param 1 1 1 1 0.2 0.1 0.8 0.14\nparam 1 1 1 1 0.19 0.09 0.81 0.15 0.003\n")

    def write_data(self):
        super().write_data()
        red_tga(os.path.join(self.dir, "data", "red.tga"))
        with open(os.path.join(self.dir, "data", "place.spl"), "wb") as f:
            f.write(self.PLACE)

    def place(self):
        with open(os.path.join(self.dir, "data", "place.spl"), "rb") as f:
            return f.read()

    def signature(self):
        """The live picture's red over a coarse grid."""
        return self.driver.execute_script("""
            const img = document.getElementById('preview');
            if (!img.naturalWidth) return null;
            const c = document.createElement('canvas');
            c.width = 32; c.height = 24;
            const g = c.getContext('2d');
            g.drawImage(img, 0, 0, 32, 24);
            return Array.from(g.getImageData(0, 0, 32, 24).data).filter((_, i) => i % 4 == 0);""")

    def key(self, k, c):
        return self.driver.find_element(
            By.CSS_SELECTOR, '#curve-plot .key[data-spline="data/place.spl"][data-key="%d"][data-channel="%d"]' % (k, c))

    def on_key(self, k, c, act):
        """Acts on a key point, found again if the view was drawn anew meanwhile."""
        for attempt in range(5):
            try:
                return act(self.key(k, c))
            except StaleElementReferenceException:
                time.sleep(0.1)
        return act(self.key(k, c))

    def changed_numbers(self, before, after):
        """(line, number) places whose text differs; the rest must be equal byte for byte."""
        a, b = before.split(b"\r\n"), after.split(b"\r\n")
        self.assertEqual(len(a), len(b), after)
        places = []
        for i, (x, y) in enumerate(zip(a, b)):
            if x == y:
                continue
            xs, ys = re.split(rb"([-0-9.]+)", x), re.split(rb"([-0-9.]+)", y)
            self.assertEqual(len(xs), len(ys), (x, y))
            for j, (p, q) in enumerate(zip(xs, ys)):
                if p != q:
                    self.assertEqual(j % 2, 1, "only numbers change: %r -> %r" % (x, y))
                    places.append((i, j // 2))
        return places

    def test_keys_are_drawn_as_the_engine_evaluates_and_edits_change_only_their_numbers(self):
        self.driver.get(self.url)
        WebDriverWait(self.driver, 30).until(lambda d: "engine playing" in d.find_element(By.ID, "engine").text)
        WebDriverWait(self.driver, 30).until(lambda d: self.signature())
        self.driver.find_element(By.CSS_SELECTOR, "[data-section-id=logo]").click()
        WebDriverWait(self.driver, 10).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#curve-plot .key")) == 25)
        self.assertEqual(self.key(3, 2).get_attribute("aria-label"), "key 3 of data/place.spl, rotation z 10")

        # The page's curve against the engine's, to the bit, before and
        # after every key and past both ends.
        times = [-1, 0, 0.37, 1.25, 2.5, 3.1, 4.999, 5, 6.2, 7.5, 8.8, 9.99, 10, 11]
        page = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            Promise.all([import('/js/spline.js'), import('/js/page.js')]).then(async ([spline, page]) => {
              const c = await page.api('/api/curves?script=main.kvx&index=0');
              const sp = c.splines[0];
              done(arguments[0].map(t => spline.evaluate(sp.keys, sp.duration, t)));
            });""", times)
        engine = subprocess.run([SPLINE_SAMPLE, os.path.join(self.dir, "data", "place.spl"), "10"] + [str(t) for t in times],
                                capture_output=True, text=True, check=True).stdout.split("\n")
        for t, mine, line in zip(times, page, engine):
            theirs = [struct.unpack("f", struct.pack("f", float(v)))[0] for v in line.split()]
            self.assertEqual(mine, theirs, "at %s s" % t)

        # Channels hidden: the value axis fits what is shown.
        for name in ("scale x", "scale y", "rotation z"):
            self.driver.find_element(By.CSS_SELECTOR, '[aria-label="show %s of data/place.spl"]' % name).click()
        WebDriverWait(self.driver, 10).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#curve-plot .key")) == 10)
        # The value axis is labelled at round steps.
        labels = [float(l.text) for l in self.driver.find_elements(By.CSS_SELECTOR, "#curve-axis span")]
        self.assertGreaterEqual(len(labels), 3)
        steps = {round(b - a, 9) for a, b in zip(labels, labels[1:])}
        self.assertEqual(len(steps), 1, labels)
        self.assertRegex(str(abs(steps.pop())), r"^(1|2|5|0\.0*[125])(\.0)?$")
        # A key dragged up: that number in the file, the picture, then undone.
        before_picture = self.signature()
        ActionChains(self.driver).move_to_element(self.key(1, 3)).click_and_hold().move_by_offset(0, -60).release().perform()
        WebDriverWait(self.driver, 10).until(lambda d: self.place() != self.PLACE)
        self.assertEqual(self.changed_numbers(self.PLACE, self.place()), [(2, 3)])
        WebDriverWait(self.driver, 20).until(lambda d: self.signature() != before_picture, "the picture did not move")
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.CONTROL, "z")
        WebDriverWait(self.driver, 10).until(lambda d: self.place() == self.PLACE)

        # Every key of a channel moved together.
        self.driver.find_element(By.CSS_SELECTOR, '[aria-label="all keys of translation y in data/place.spl"]').click()
        self.on_key(0, 4, lambda e: e.send_keys(Keys.ARROW_UP))
        WebDriverWait(self.driver, 10).until(lambda d: self.place() != self.PLACE)
        self.assertEqual(self.changed_numbers(self.PLACE, self.place()), [(i, 4) for i in range(1, 6)])
        # By a round step, written as the shortest number that is the same float.
        self.assertNotRegex(self.place(), rb"\.\d{4,}")
        self.assertEqual(self.driver.find_element(By.ID, "curve-which").text, "(5 keys)")
        body.send_keys(Keys.CONTROL, "z")
        WebDriverWait(self.driver, 10).until(lambda d: self.place() == self.PLACE)

        # A band around every key shown, scaled by 2 about their middle (0):
        # the numbers that are not 0 change, in one undo step.
        view = self.driver.find_element(By.ID, "curve-view")
        w, h = view.rect["width"], view.rect["height"]
        ActionChains(self.driver).move_to_element_with_offset(view, -w / 2 + 2, -h / 2 + 2).click_and_hold() \
            .move_by_offset(w - 4, h - 4).release().perform()
        WebDriverWait(self.driver, 10).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#curve-plot .key.picked")) == 10)
        scale = self.driver.find_element(By.ID, "curve-scale")
        scale.clear()
        scale.send_keys("2", Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: self.place() != self.PLACE)
        self.assertEqual(sorted(self.changed_numbers(self.PLACE, self.place())), [(2, 3), (3, 3), (3, 4), (5, 3), (5, 4)])
        self.assertIn(b"\r\n0.6 0.6 0 -0.2 0.1\r\n", self.place())
        body.send_keys(Keys.CONTROL, "z")
        WebDriverWait(self.driver, 10).until(lambda d: self.place() == self.PLACE)

        # A key added after the second (its line written like it, with the
        # file's line ending), then removed: the bytes are back.
        self.on_key(1, 3, lambda e: e.click())
        self.assertEqual(self.driver.find_element(By.ID, "curve-which").text, "(key 1 · translation x)")
        self.on_key(1, 3, lambda e: e.send_keys("i"))
        WebDriverWait(self.driver, 10).until(lambda d: self.place().count(b"\r\n") == 7)
        lines = self.place().split(b"\r\n")
        self.assertRegex(lines[3], rb"^\{ [-0-9.]+(, [-0-9.]+){4} \}$")
        self.assertEqual(lines[:3] + lines[4:], self.PLACE.split(b"\r\n"))
        WebDriverWait(self.driver, 10).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#curve-plot .key")) == 12)
        self.on_key(2, 3, lambda e: e.click())
        self.on_key(2, 3, lambda e: e.send_keys(Keys.DELETE))
        WebDriverWait(self.driver, 10).until(lambda d: self.place() == self.PLACE)
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "editor_curves.png"))


def kick_track(path, bpm, first, seconds, rate=44100):
    """A mono WAV of a kick drum on every beat from `first` (louder on each
    bar's first), nothing else: music of a known tempo."""
    import array
    import math
    import wave
    n = int(seconds * rate)
    pcm = array.array("h", bytes(2 * n))
    length = int(0.12 * rate)
    shape = [math.sin(2 * math.pi * (50 * i / rate + 2.1 * (1 - math.exp(-i / rate / 0.03)))) *
             math.exp(-i / rate / 0.05) for i in range(length)]
    k = 0
    while first + k * 60.0 / bpm < seconds - 0.2:
        at = int(round((first + k * 60.0 / bpm) * rate))
        gain = 26000 if k % 4 == 0 else 18000
        for i in range(min(length, n - at)):
            pcm[at + i] = int(gain * shape[i])
        k += 1
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


class EditorCosts(EngineFixture):
    """Where the time goes: after a second of play the frame-time lane is
    drawn, its text names the heavy section first, the bars carry their
    costs, and the inspector and the play head's list say them."""

    SCRIPT = ("sound 0\ndemo_end 0\ngl_width 320\ngl_height 240\n"
              "[background]\nid light\nstart 0\nend 100\nlayer 1\nsTexture data/fonts/font.tga\n"
              "[efxBoxBlur]\nid heavy\nstart 0\nend 100\nlayer 2\nparam 60\n"
              "[loading]\nstart 200\nend 201\nstring data/fonts/font.tga\nstring data/fonts/font.tga\n"
              "param 1 1 1 1 0.2 0.1 0.8 0.14\nparam 1 1 1 1 0.19 0.09 0.81 0.15 0.003\n")

    def test_the_lane_and_the_inspector_name_the_heavy_section(self):
        d = self.driver
        d.get(self.url)
        WebDriverWait(d, 30).until(lambda d: "engine playing" in d.find_element(By.ID, "engine").text)
        lane = d.find_element(By.ID, "cost-lane")
        WebDriverWait(d, 30).until(lambda d: "costliest sections: heavy" in lane.get_attribute("aria-label"))
        label = lane.get_attribute("aria-label")
        self.assertIn("light", label)
        # Drawn: some pixels of the lane are the bars' colours, not the background.
        filled = d.execute_script("""
            const c = document.getElementById('cost-lane'), g = c.getContext('2d');
            const px = g.getImageData(64, 0, c.width - 64, c.height).data;
            let n = 0;
            for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0 && (px[i] > 150 || px[i + 1] > 150)) n++;
            return n;""")
        self.assertGreater(filled, 20)
        cost = lambda id: float(d.find_element(By.CSS_SELECTOR, "[data-section-id=%s]" % id).get_attribute("data-cost"))
        self.assertGreater(cost("heavy"), cost("light"))
        self.assertIn("costly", d.find_element(By.CSS_SELECTOR, "[data-section-id=heavy]").get_attribute("class"))
        WebDriverWait(d, 10).until(
            lambda d: d.find_element(By.ID, "costs-here").text.startswith("The costliest sections here: heavy"))
        d.find_element(By.CSS_SELECTOR, "[data-section-id=heavy]").click()
        WebDriverWait(d, 10).until(lambda d: re.match(r"Cost: [\d.]+ ms a frame", d.find_element(By.ID, "section-cost").text))


class EditorTempo(EngineFixture):
    """The tempo grid from the music: suggested and taken, bars dragged onto
    it, markers added and jumped to, keys fitted to it with one number
    written, all of it still there when the editor starts again; a tempo
    file that does not read is named and left alone."""

    SCRIPT = ("demo_end 20\ngl_width 320\ngl_height 240\n"
              "[sound]\nid music\nstart 0\nend 20\nsMusic data/beat.wav\n"
              "[image2D]\nid logo\nstart 2.2\nend 10\nlayer 1\nsTexture data/red.tga\ncPlace data/place.spl\n"
              "[loading]\nstart 100\nend 101\nstring data/red.tga\nstring data/red.tga\n"
              "param 1 1 1 1 0.2 0.1 0.8 0.14\nparam 1 1 1 1 0.19 0.09 0.81 0.15 0.003\n")

    def write_data(self):
        super().write_data()
        red_tga(os.path.join(self.dir, "data", "red.tga"))
        with open(os.path.join(self.dir, "data", "place.spl"), "w") as f:
            f.write("{ 0.6, 0.6, 0, 0, 0 }\n{ 0.6, 0.6, 0, 0.1, 0 }\n{ 0.7, 0.7, 10, 0, 0 }\n{ 0.6, 0.6, 0, 0, 0 }\n")
        kick_track(os.path.join(self.dir, "data", "beat.wav"), 126, 0.476, 20)

    def read(self, name):
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            return None
        with open(path, newline="") as f:
            return f.read()

    def tempo(self):
        """The tempo file's bpm and first beat, as numbers."""
        text = self.read("tempo.txt") or ""
        found = dict(re.findall(r"^(bpm|first_beat) (\S+)$", text, re.M))
        return float(found["bpm"]), float(found["first_beat"])

    def production(self):
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const token = new URLSearchParams(location.search).get('token');
            fetch('/api/production', {headers: {'X-Tessera-Token': token}}).then(r => r.json()).then(done);""")

    def open_page(self):
        self.driver.get(self.url)
        WebDriverWait(self.driver, 30).until(lambda d: "engine playing" in d.find_element(By.ID, "engine").text)
        self.body = self.driver.find_element(By.TAG_NAME, "body")

    def engine_at(self, seconds):
        WebDriverWait(self.driver, 20).until(
            lambda d: re.search(r"at (\S+) s", d.find_element(By.ID, "engine").text) and
            abs(float(re.search(r"at (\S+) s", d.find_element(By.ID, "engine").text).group(1)) - seconds) < 0.006)

    def test_the_grid_comes_from_the_music_and_everything_lands_on_it(self):
        self.open_page()
        self.body.send_keys(" ")   # paused: the play head stays where it is put
        WebDriverWait(self.driver, 20).until(lambda d: "engine paused" in d.find_element(By.ID, "engine").text)

        # Suggested from the music: shown first, nothing written until taken.
        self.driver.find_element(By.ID, "tempo-suggest").click()
        WebDriverWait(self.driver, 30).until(lambda d: d.find_element(By.ID, "tempo-suggestion").is_displayed())
        self.assertIn("126 BPM", self.driver.find_element(By.ID, "suggestion-text").text)
        self.assertIsNone(self.read("tempo.txt"))
        self.driver.find_element(By.ID, "suggestion-take").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.read("tempo.txt"))
        bpm, first = self.tempo()
        self.assertAlmostEqual(bpm, 126, delta=0.1)
        self.assertAlmostEqual(first, 0.476, delta=0.005)
        reported = self.production()
        self.assertEqual(reported["tempo"]["bpm"], bpm)
        self.assertEqual(reported["markers"], [])
        beat = 60 / bpm

        def on_grid(t):
            quarters = (t - first) / (beat / 4)
            return abs(quarters - round(quarters)) * beat / 4 < 0.001

        # A drag lands on the grid (written within a millisecond of it).
        logo = self.driver.find_element(By.CSS_SELECTOR, "[data-section-id=logo]")
        per_second = logo.rect["width"] / 7.8
        ActionChains(self.driver).move_to_element(logo).click_and_hold().move_by_offset(
            round(0.61 * per_second), 0).release().perform()
        WebDriverWait(self.driver, 10).until(lambda d: "start 2.2\n" not in self.read("main.kvx"))
        start = float(re.search(r"id logo\nstart (\S+)", self.read("main.kvx")).group(1))
        self.assertTrue(on_grid(start), start)
        WebDriverWait(self.driver, 10, ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda d: "(bar " in d.find_element(By.CSS_SELECTOR, "[data-section-id=logo]").get_attribute("aria-label"))

        # M at the play head (snapped), then ] from before it goes there.
        ruler = self.driver.find_element(By.ID, "ruler")
        ActionChains(self.driver).move_to_element_with_offset(
            ruler, -ruler.rect["width"] / 2 + 64 + round(5.1 * per_second), 0).click().perform()
        WebDriverWait(self.driver, 10).until(lambda d: "at 5" in d.find_element(By.ID, "engine").text)
        self.body.send_keys("m")
        WebDriverWait(self.driver, 10).until(lambda d: "marker " in (self.read("tempo.txt") or "").split("beats_per_bar")[-1])
        marked = float(re.search(r"^marker (\S+) marker 1$", self.read("tempo.txt"), re.M).group(1))
        self.assertTrue(on_grid(marked), marked)
        label = WebDriverWait(self.driver, 10, ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda d: d.find_element(By.CSS_SELECTOR, '[data-marker="marker 1"]').get_attribute("aria-label"))
        self.assertRegex(label, r"^marker marker 1 at [0-9.]+ s, bar \d+\.\d")
        ActionChains(self.driver).move_to_element_with_offset(
            ruler, -ruler.rect["width"] / 2 + 64 + round(1 * per_second), 0).click().perform()
        WebDriverWait(self.driver, 10).until(lambda d: re.search(r"at [01]\.", d.find_element(By.ID, "engine").text))
        self.body.send_keys("]")
        self.engine_at(marked)

        # Fit keys to the grid: 4 keys over 3 beats from the (snapped) start:
        # the spline line's one number is all that is written.
        before = self.read("main.kvx")
        WebDriverWait(self.driver, 10, ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda d: d.find_element(By.CSS_SELECTOR, "[data-section-id=logo]").click() or True)
        fit = WebDriverWait(self.driver, 10).until(lambda d: d.find_element(By.ID, "fit-keys"))
        WebDriverWait(self.driver, 10).until(lambda d: fit.is_enabled())
        fit.click()
        self.assertIn("4 keys on beats", self.driver.find_element(By.ID, "fit-text").text)
        self.driver.find_element(By.ID, "fit-write").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.read("main.kvx") != before)
        after = self.read("main.kvx")
        duration = float(re.search(r"cPlace data/place.spl (\S+)\n", after).group(1))
        self.assertAlmostEqual(duration, 3 * beat, delta=0.001)
        self.assertEqual(after.replace("cPlace data/place.spl %s\n" % re.search(r"cPlace data/place.spl (\S+)\n", after).group(1),
                                       "cPlace data/place.spl\n"), before)
        # Undone like every edit.
        self.body.send_keys(Keys.CONTROL, "z")
        WebDriverWait(self.driver, 10).until(lambda d: self.read("main.kvx") == before)

        # The editor started again: the tempo and the marker are still there.
        stop_editor(self.editor)
        self.editor, self.url = start_editor(self.dir)
        self.open_page()
        WebDriverWait(self.driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, '[data-marker="marker 1"]'))
        self.assertEqual(float(self.driver.find_element(By.ID, "bpm").get_attribute("value")), bpm)
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "editor_tempo.png"))

    def test_a_tempo_file_that_does_not_read_is_named_and_left_alone(self):
        with open(os.path.join(self.dir, "tempo.txt"), "w") as f:
            f.write("bpm 126\nchange 1 140\n")
        self.open_page()
        WebDriverWait(self.driver, 10).until(lambda d: "tempo.txt:2: a change must come after bar 1" in
                                             d.find_element(By.ID, "tempo-changes").text)
        self.body.send_keys("m")
        self.driver.find_element(By.ID, "bpm").send_keys("100", Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: "mend the file first" in d.find_element(By.ID, "status").text)
        self.assertEqual(self.read("tempo.txt"), "bpm 126\nchange 1 140\n")
        self.assertFalse(self.driver.find_elements(By.CSS_SELECTOR, "[data-marker]"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)   # (test names may follow)
