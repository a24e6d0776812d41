#!/usr/bin/python3
"""The owner's page of the real jukebox on a real X server (Xvfb), with the real host
writing what would be heard to a WAV file: headless Chromium logs in, sees each song
change within a second of the sound changing, skips and hears the next song, sets the
volume and the sound is that much quieter, finds every page refused without a session
and a change refused without its token; a request flood (stalled and quick connections)
while songs play leaves no gap between them; Escape still ends the jukebox at once.

  jukebox_browser_test.py BUILD_DIR SOURCE_DIR [SCREENSHOT]

Exit status 77 when a tool is missing.
"""
import array
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_test as page  # noqa: E402  (the shared helpers)
from browser_test import check, failures  # noqa: E402

SONG_SECONDS = 6
# Album 1 of the demo library: the left channel's tone of each song (make-demo-library).
TONES = {"Sunrise Drive": 247, "Morning Static": 262, "Neon Avenue": 294, "Last Bus Home": 330}
RATE = 44100


class Heard:
    """The host's WAV file (float stereo) as it grows: how many seconds are written."""

    def __init__(self, path):
        self.path = path
        self.offset = None

    def data_offset(self):
        if self.offset is None:
            with open(self.path, "rb") as f:
                head = f.read(4096)
            at = head.find(b"data")
            if at < 0:
                return None
            self.offset = at + 8
        return self.offset

    def seconds(self):
        try:
            offset = self.data_offset()
            return 0.0 if offset is None else (os.path.getsize(self.path) - offset) / 8 / RATE
        except OSError:
            return 0.0

    def channels(self):
        with open(self.path, "rb") as f:
            f.seek(self.data_offset())
            samples = array.array("f")
            samples.frombytes(f.read())
        return samples[0::2], samples[1::2]


def tone(left, start, seconds):
    """The left channel's frequency over a stretch, from its zero crossings; 0 in silence."""
    a, b = int(start * RATE), int((start + seconds) * RATE)
    stretch = left[max(0, a):b]
    crossings = sum(1 for i in range(1, len(stretch)) if (stretch[i - 1] < 0) != (stretch[i] < 0))
    return crossings / 2 / seconds


def rms(left, start, seconds):
    stretch = left[int(start * RATE):int((start + seconds) * RATE)]
    return (sum(x * x for x in stretch) / max(1, len(stretch))) ** 0.5


def longest_silence(left, right, start, end):
    longest = run = 0
    for i in range(int(start * RATE), min(len(left), int(end * RATE))):
        if abs(left[i]) < 1e-7 and abs(right[i]) < 1e-7:  # digital silence: the fades go far lower than -100 dB
            run += 1
            longest = max(longest, run)
        else:
            run = 0
    return longest / RATE


def start_x_server():
    """Xvfb at a display number drawn far above the lowest free ones that other tests'
    servers take: one of theirs going away at our number would remove our socket with its
    own. A server that does not start or that no client reaches is replaced."""
    for _ in range(5):
        display = str(random.randrange(1000, 31000))
        server = subprocess.Popen(["Xvfb", ":" + display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                  stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while server.poll() is None and time.time() < deadline:
            if subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=":" + display),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                return server, display
            time.sleep(0.25)
        server.kill()
        server.wait()
    raise SystemExit("no X server started")


def main():
    build, source = sys.argv[1:3]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    for tool in ["Xvfb", "xdotool", "sox", "lame", "convert", "chromium", "chromedriver"]:
        if not shutil.which(tool):
            print("no %s: skipped" % tool)
            return 77
    work = tempfile.mkdtemp(prefix="orvex-web-jukebox-")
    xvfb = jukebox = driver = None
    try:
        subprocess.run([source + "/scripts/make-demo-library", work + "/drive/Music", str(SONG_SECONDS)],
                       check=True, stdout=subprocess.DEVNULL)
        port = page.free_port()
        os.makedirs(work + "/config/orvex")
        with open(work + "/config/orvex/orvex.conf", "w") as f:
            f.write("web = on\nweb_listen = 127.0.0.1:%d\n" % port)
        env = dict(os.environ, HOME=work + "/home", XDG_CONFIG_HOME=work + "/config",
                   XDG_STATE_HOME=work + "/state", XDG_CACHE_HOME=work + "/cache",
                   ORVEX_DRIVE_C=work + "/drive", ZERL_OUTPUT="wav:" + work + "/heard.wav",
                   SDL_AUDIODRIVER="dummy")
        env.pop("ZERL_OUTPUT_FAST", None)
        os.makedirs(work + "/home")
        subprocess.run([build + "/OrvexJukebox", "--set-web-password"], input=page.PASSWORD + "\n", text=True,
                       env=env, check=True, capture_output=True)

        xvfb, display = start_x_server()
        env["DISPLAY"] = ":" + display
        started = time.time()
        jukebox = subprocess.Popen(["./OrvexJukebox"], cwd=build, env=env, stderr=open(work + "/stderr.txt", "w"))
        url = "http://127.0.0.1:%d/" % port
        deadline = time.time() + 60 # a loaded machine starts slowly
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if jukebox.poll() is not None or time.time() > deadline:
                    with open(work + "/stderr.txt") as f:
                        raise SystemExit("the jukebox's page did not open:\n" + f.read())
                time.sleep(0.1)
        print("the page opened %.1f s after the start" % (time.time() - started))
        heard = Heard(work + "/heard.wav")

        page.refused_without_session(url)

        driver = page.browser(work + "/chromium")
        driver.get(url)
        driver.find_element(page.By.ID, "password").send_keys(page.PASSWORD)
        driver.find_element(page.By.ID, "enter").click()
        page.WebDriverWait(driver, 5).until(lambda d: d.find_element(page.By.ID, "link").text == "live")

        def title():
            return driver.find_element(page.By.ID, "title").text

        changes = []  # (title, seconds heard when the page showed it)

        def watch_until(condition, timeout):
            deadline = time.time() + timeout
            while time.time() < deadline:
                shown = title()
                if not changes or changes[-1][0] != shown:
                    changes.append((shown, heard.seconds()))
                if condition(shown):
                    return True
                time.sleep(0.02)
            return False

        subprocess.run(["xdotool", "key", "KP_0", "KP_1", "KP_0", "KP_0", "KP_0", "KP_2", "KP_0", "KP_2"], env=env,
                       check=True)
        check(watch_until(lambda t: t == "Sunrise Drive", 5), "the page shows the album's first song")

        # The extra song queued last is taken out from the page.
        def queued():
            return [e.text.split()[0] for e in driver.find_elements(page.By.CSS_SELECTOR, "#queue li")]
        page.WebDriverWait(driver, 5).until(lambda d: queued() == ["0102", "0103", "0104", "0202"])
        driver.find_elements(page.By.CSS_SELECTOR, "#queue li button")[3].click()
        page.WebDriverWait(driver, 5).until(lambda d: queued() == ["0102", "0103", "0104"])
        check(True, "an entry removed from the jukebox's queue")
        first_heard = changes[-1][1]
        check(watch_until(lambda t: t == "Morning Static", SONG_SECONDS + 3), "the song changes on the page by itself")
        second_shown = changes[-1][1]
        time.sleep(1.5)
        driver.find_element(page.By.ID, "skip").click()
        skipped_at = heard.seconds()
        check(watch_until(lambda t: t == "Neon Avenue", 1.0), "after a skip the page shows the next song within 1 s")
        time.sleep(2.0)
        driver.execute_script("const v = document.getElementById('volume'); v.value = -20;"
                              "v.dispatchEvent(new Event('change'));")
        volume_at = heard.seconds()
        page.WebDriverWait(driver, 5).until(lambda d: d.find_element(page.By.ID, "volume-value").text == "-20 dB")

        csrf = driver.execute_script("return csrf")
        check(page.page_fetch(driver, "/api/skip", {"Content-Type": "application/json"}) == 403,
              "the jukebox refuses a change without its CSRF token")
        check(page.page_fetch(driver, "/api/stop", {"Content-Type": "application/json", "X-CSRF-Token": "f" * 64}) == 403,
              "and one with a wrong token")
        check(title() == "Neon Avenue" and len(csrf) == 64, "nothing changed by them")
        if screenshot:
            page.WebDriverWait(driver, 5).until(
                lambda d: d.execute_script("const c = document.getElementById('cover'); return !c.hidden && c.complete"
                                           " && c.naturalWidth > 0"))
            driver.save_screenshot(screenshot)
            print("screenshot:", screenshot)

        # The flood over the change from song 3 to song 4.
        flood_from, flood_from_clock = heard.seconds(), time.monotonic()
        stalled, threads, answered = page.flood(url, SONG_SECONDS - 1)
        slowest = 0.0
        while any(t.is_alive() for t in threads):
            t0 = time.time()
            status = driver.execute_async_script(
                "const done = arguments[0]; fetch('/api/state').then(r => done(r.status)).catch(e => done(0));")
            slowest = max(slowest, time.time() - t0)
            check(status == 200, "the page is answered during the flood")
            watch_until(lambda t: False, 0.3)
        for t in threads:
            t.join()
        flood_to, flood_to_clock = heard.seconds(), time.monotonic()
        for s in stalled:
            s.close()
        check(slowest < 1.0, "slowest answer during the flood %.2f s (%d quick requests served)"
              % (slowest, answered[0]))
        check(watch_until(lambda t: t == "Last Bus Home", SONG_SECONDS), "the last song shows")
        fourth_shown = changes[-1][1]

        # With the browser's live stream still open.
        pressed = time.time()
        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
        try:
            jukebox.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        check(jukebox.poll() == 0, "Escape ends the jukebox, its page open in a browser, in %.2f s"
              % (time.time() - pressed))
        driver.quit()
        driver = None

        # What was heard.
        left, right = heard.channels()
        start = next(i for i, x in enumerate(left) if abs(x) > 1e-4) / RATE
        boundary = start + SONG_SECONDS
        print("first sound at %.2f s, first song shown at %.2f s" % (start, first_heard))
        check(abs(first_heard - start) < 1.0, "the first song showed %.2f s from its sound" % (first_heard - start))
        check(-0.3 < second_shown - boundary < 1.0,
              "the second song showed %.2f s after its sound began" % (second_shown - boundary))
        before, after = tone(left, skipped_at - 0.6, 0.4), tone(left, skipped_at + 0.4, 0.4)
        check(abs(before - TONES["Morning Static"]) < 8 and abs(after - TONES["Neon Avenue"]) < 8,
              "the skip is heard: %.0f Hz before, %.0f Hz after" % (before, after))
        loud, quiet = rms(left, volume_at - 1.0, 0.5), rms(left, volume_at + 0.5, 0.5)
        change = 20 * __import__("math").log10(max(quiet, 1e-9) / max(loud, 1e-9))
        check(-22 < change < -18, "the volume heard changed by %.1f dB (asked -20)" % change)
        check(abs(tone(left, volume_at + 0.5, 0.4) - TONES["Neon Avenue"]) < 8, "the same song plays on")
        third_end = skipped_at + SONG_SECONDS
        check(-0.3 < fourth_shown - third_end < 1.3,
              "the fourth song showed %.2f s after the third ended" % (fourth_shown - third_end))
        # The host writes nothing while no song plays and what it mixes in real time: a gap
        # is time that passed without sound written, or a source late with its samples.
        slip = (flood_to_clock - flood_from_clock) - (flood_to - flood_from)
        gap = longest_silence(left, right, flood_from, flood_to)
        # Measured through the file's growth, it jitters by a block or so either way.
        check(slip < 0.05 and gap < 0.005, "no gap while flooded: %.1f ms of %.1f s not heard, the longest "
              "digital silence %.1f ms" % (slip * 1000, flood_to_clock - flood_from_clock, gap * 1000))
        with open(work + "/stderr.txt") as f:
            said = f.read()
        if failures:
            print("the jukebox said:\n" + said[-3000:])
        check(page.PASSWORD not in said and "owner's page: http://127.0.0.1:%d/" % port in said,
              "stderr names the page and never the password")
    finally:
        if driver:
            driver.quit()
        for process in (jukebox, xvfb):
            if process and process.poll() is None:
                process.kill()
                process.wait()
        if not os.environ.get("KEEP"):
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("work:", work)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
