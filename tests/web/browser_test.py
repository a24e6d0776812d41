#!/usr/bin/python3
"""The owner's page in a real browser: headless Chromium driven by Selenium against the
real server. Every page but the login is refused without a session; a wrong password is
refused and slows the next try; after the login the song changes live, a skip and a
volume change act, a change without its CSRF token is refused; a phone-sized screenshot
is kept; a request flood (many connections, slow clients) leaves the page answering; and
off localhost the page is HTTPS only, with the certificate whose fingerprint it prints.

  browser_test.py SERVER PAGE_FOLDER ORVEXJUKEBOX [SCREENSHOT]

SERVER is a program taking LISTEN STATE_FOLDER PAGE_FOLDER [SONG_SECONDS] that prints
"URL FINGERPRINT" once it listens (the page over a fake window thread, or the jukebox's
own); exit status 77 when no browser is installed.
"""
import hashlib
import http.client
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.support.ui import WebDriverWait as _WebDriverWait
except ImportError:
    print("python3-selenium is not installed")
    sys.exit(77)


def WebDriverWait(driver, timeout):
    # A list the page redraws while it is being read is read again.
    return _WebDriverWait(driver, timeout, ignored_exceptions=(StaleElementReferenceException,))


PASSWORD = "owner's secret 42"
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(server, listen, state, pages):
    process = subprocess.Popen([server, listen, state, pages, "2"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline().split()
    if not line:
        raise SystemExit("the server did not start")
    return process, line[0], line[1] if len(line) > 1 else ""


def ask(url, method="GET", path="/", body=None, headers=None, context=None):
    parts = urllib.parse.urlsplit(url)
    if parts.scheme == "https":
        connection = http.client.HTTPSConnection(parts.hostname, parts.port, timeout=5, context=context)
    else:
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=5)
    connection.request(method, path, body=body, headers=headers or {})
    answer = connection.getresponse()
    data = answer.read()
    connection.close()
    return answer.status, dict(answer.getheaders()), data


# Without a session nothing but the login: pages are sent to it, everything else refused.
WITHOUT_SESSION = [("GET", "/", 303), ("GET", "/index.html", 303), ("GET", "/app.js", 401),
                   ("GET", "/api/state", 401), ("GET", "/api/events", 401), ("GET", "/api/library", 401),
                   ("GET", "/api/cover", 401), ("GET", "/api/report.csv", 401), ("POST", "/api/skip", 401),
                   ("POST", "/api/stop", 401), ("POST", "/api/volume", 401), ("POST", "/api/credits", 401),
                   ("POST", "/api/remove", 401), ("POST", "/api/rescan", 401), ("POST", "/api/logout", 401),
                   ("GET", "/%2e%2e/web-password", 401), ("GET", "/login", 200)]


def refused_without_session(url):
    for method, path, expected in WITHOUT_SESSION:
        status, _, body = ask(url, method, path)
        check(status == expected and (expected == 200 or b"Orvex" not in body),
              "without a session %s %s gives %d (%d)" % (method, path, expected, status))


def browser(user_data):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + user_data,
                 "--window-size=390,844"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    # A phone's screen: headless windows are never narrower than 500 pixels.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    return driver


def text_of(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def page_fetch(driver, path, headers):
    """A POST from inside the logged-in page; its status."""
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0], {method: 'POST', headers: arguments[1], body: '{}', credentials: 'same-origin'})"
        ".then(r => done(r.status)).catch(e => done(String(e)));", path, headers)


def flood(url, seconds):
    """Many connections that send half a request and stall, and many quick requests at once,
    from other loopback addresses than the browser's; bounded in count and time."""
    parts = urllib.parse.urlsplit(url)
    stalled = []
    end = time.time() + seconds
    for n in range(30):
        try:
            s = socket.create_connection((parts.hostname, parts.port), timeout=2,
                                         source_address=("127.0.0.%d" % (2 + n % 3), 0))
            s.sendall(b"GET /api/state HTTP/1.1\r\nHost: x\r\n")  # never finished
            stalled.append(s)
        except OSError:
            pass
    answered = [0]

    def quick(source):
        while time.time() < end:
            try:
                s = socket.create_connection((parts.hostname, parts.port), timeout=2,
                                             source_address=(source, 0))
                s.sendall(b"GET /login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                if s.recv(64).startswith(b"HTTP/1.1"):
                    answered[0] += 1
                s.close()
            except OSError:
                time.sleep(0.01)

    threads = [threading.Thread(target=quick, args=("127.0.0.%d" % (6 + i),)) for i in range(8)]
    for t in threads:
        t.start()
    return stalled, threads, answered


def main():
    server, pages, jukebox = sys.argv[1:4]
    screenshot = sys.argv[4] if len(sys.argv) > 4 else None
    if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
        print("chromium or chromium-driver is not installed")
        return 77
    work = tempfile.mkdtemp(prefix="orvex-web-browser-")
    processes = []
    driver = None
    try:
        env = dict(os.environ, XDG_STATE_HOME=work + "/state", XDG_CONFIG_HOME=work + "/config")
        state = work + "/state/orvex"
        # The password as the owner sets it; a short one is refused and nothing stored.
        short = subprocess.run([jukebox, "--set-web-password"], input="short\n", text=True, env=env,
                               capture_output=True)
        check(short.returncode == 1 and not os.path.exists(state + "/web-password"), "a short password is refused")
        stored = subprocess.run([jukebox, "--set-web-password"], input=PASSWORD + "\n", text=True, env=env,
                                capture_output=True)
        check(stored.returncode == 0, "--set-web-password stores the password")
        with open(state + "/web-password") as f:
            kept = f.read()
        check(kept.startswith("$argon2id$") and PASSWORD not in kept, "only a salted slow hash is kept")
        check(os.stat(state + "/web-password").st_mode & 0o777 == 0o600, "the hash is only the owner's")

        process, url, _ = start_server(server, "127.0.0.1:%d" % free_port(), state, pages)
        processes.append(process)
        check(url.startswith("http://127.0.0.1:"), "plain HTTP on localhost: " + url)

        refused_without_session(url)

        driver = browser(work + "/chromium")
        wait = WebDriverWait(driver, 5)
        driver.get(url)
        check(driver.current_url.endswith("/login"), "the browser is sent to the login")

        def log_in(password):
            field = driver.find_element(By.ID, "password")
            field.clear()
            field.send_keys(password)
            driver.find_element(By.ID, "enter").click()

        log_in("not the password")
        wait.until(lambda d: text_of(d, "message"))
        check(text_of(driver, "message") == "wrong password", "a wrong password is refused")
        started = time.time()
        log_in(PASSWORD)
        wait.until(lambda d: "try again" in text_of(d, "message"))
        check(driver.current_url.endswith("/login"), "right after it, even the right password waits: "
              + text_of(driver, "message"))
        time.sleep(max(0, 1.1 - (time.time() - started)))
        log_in(PASSWORD)
        wait.until(lambda d: not d.current_url.endswith("/login"))
        wait.until(lambda d: d.find_element(By.ID, "link").text == "live")
        check(True, "logged in, the live stream is open")

        cookies = driver.get_cookies()
        session = [c for c in cookies if c["name"] == "orvex_session"]
        check(len(session) == 1 and session[0]["httpOnly"] and session[0].get("sameSite") == "Strict",
              "the session cookie is HttpOnly and SameSite=Strict")
        check(driver.execute_script("return document.cookie") == "", "the page's script cannot read it")

        # Songs of 2 s: the title changes on its own, through the stream.
        first = text_of(driver, "title")
        changed_at = time.time()
        wait.until(lambda d: text_of(d, "title") != first)
        check(time.time() - changed_at < 2.6, "the song changed live: %r -> %r" % (first, text_of(driver, "title")))

        # A skip shows its next song well within a second.
        before = text_of(driver, "title")
        clicked = time.time()
        driver.find_element(By.ID, "skip").click()
        wait.until(lambda d: text_of(d, "title") != before)
        check(time.time() - clicked < 1.0, "skip: the next song shows in %.2f s" % (time.time() - clicked))

        driver.execute_script("const v = document.getElementById('volume'); v.value = -20;"
                              "v.dispatchEvent(new Event('change'));")
        wait.until(lambda d: text_of(d, "volume-value") == "-20 dB")
        check(True, "the volume set from the page is the jukebox's")

        queue = driver.find_elements(By.CSS_SELECTOR, "#queue li")
        if queue:
            count = len(queue)
            queue[-1].find_element(By.TAG_NAME, "button").click()
            wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#queue li")) != count)
            check(True, "an entry removed from the queue")

        csrf = driver.execute_script("return csrf")
        check(page_fetch(driver, "/api/skip", {"Content-Type": "application/json"}) == 403,
              "a change without its CSRF token is refused (403)")
        check(page_fetch(driver, "/api/skip", {"Content-Type": "application/json", "X-CSRF-Token": "0" * 64}) == 403,
              "a change with a wrong CSRF token is refused (403)")
        check(page_fetch(driver, "/api/credits", {"Content-Type": "application/json", "X-CSRF-Token": csrf}) == 400,
              "a change with its token but no credits named is a clear 400")

        if screenshot:
            driver.execute_script("window.scrollTo(0, 0)")
            time.sleep(0.3)
            driver.save_screenshot(screenshot)
            print("screenshot:", screenshot)

        # A flood of stalled and quick connections: the browser's address still gets answers.
        stalled, threads, answered = flood(url, 3)
        slowest = 0.0
        for _ in range(5):
            t = time.time()
            ok = driver.execute_async_script(
                "const done = arguments[0]; fetch('/api/state').then(r => done(r.status)).catch(e => done(0));")
            slowest = max(slowest, time.time() - t)
            check(ok == 200, "during the flood the page's own request is answered")
            time.sleep(0.3)
        for t in threads:
            t.join()
        for s in stalled:
            s.close()
        check(slowest < 1.0, "slowest answer during the flood %.2f s" % slowest)
        check(answered[0] > 50, "the flood's quick requests were served too (%d)" % answered[0])

        driver.find_element(By.ID, "logout").click()
        wait.until(lambda d: d.current_url.endswith("/login"))
        driver.get(url + "api/state")
        check("log in first" in driver.page_source, "after logging out the state is refused")
        driver.quit()
        driver = None
        process.stdin.close()
        process.wait(timeout=10)

        # Off localhost: HTTPS only, with the certificate made at the first start, whose
        # fingerprint --web-fingerprint prints. Reached here through the loopback only.
        port = free_port()
        process, secure_url, fingerprint = start_server(server, "0.0.0.0:%d" % port, state, pages)
        processes.append(process)
        check(secure_url.startswith("https://"), "off localhost it serves HTTPS: " + secure_url)
        printed = subprocess.run([jukebox, "--web-fingerprint"], text=True, env=env, capture_output=True).stdout.strip()
        check(printed == fingerprint and len(printed) == 95, "--web-fingerprint prints the served certificate's")
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
            with context.wrap_socket(raw) as tls:
                der = tls.getpeercert(binary_form=True)
        seen = ":".join("%02X" % b for b in hashlib.sha256(der).digest())
        check(seen == fingerprint, "the certificate served has that fingerprint")
        key_mode = os.stat(state + "/web-key.pem").st_mode & 0o777
        check(key_mode == 0o600, "its key is only the owner's")
        try:
            status = ask("http://127.0.0.1:%d" % port, "GET", "/login")[0]
        except (OSError, http.client.HTTPException):
            status = None
        check(status is None, "plain HTTP there gets no page")
        status, headers, _ = ask("https://127.0.0.1:%d" % port, "POST", "/api/login",
                                 json.dumps({"password": PASSWORD}), {"Content-Type": "application/json"}, context)
        check(status == 200 and "; Secure" in headers.get("Set-Cookie", ""), "over HTTPS the cookie is Secure")
        process.stdin.close()
        process.wait(timeout=10)
    finally:
        if driver:
            driver.quit()
        for p in processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
