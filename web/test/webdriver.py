"""A small W3C WebDriver client on the standard library, driving the system
Chromium through chromedriver."""
import base64
import json
import os
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
SHIFT = "\ue008"
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class WebDriverError(Exception):
    pass


class WaitTimedOut(WebDriverError):
    """What a wait_for that ran out of time raises: the page never got there."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def chromium_args(profile):
    args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
            "--autoplay-policy=no-user-gesture-required"]
    # Chromium's sandbox cannot run as root; as any other user it stays on.
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    return args


class Browser:
    def __init__(self, download_dir):
        self.profile = tempfile.TemporaryDirectory(prefix="web-test-profile-")
        port = free_port()
        self.driver = subprocess.Popen([CHROMEDRIVER, f"--port={port}"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{port}"
        self._wait_for_driver()
        options = {
            "binary": CHROMIUM,
            "args": chromium_args(self.profile.name),
            "prefs": {"download.default_directory": str(download_dir),
                      "download.prompt_for_download": False},
        }
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome",
                                                 "goog:chromeOptions": options}}}
        self.session = self._call("POST", "/session", caps)["sessionId"]

    def _wait_for_driver(self):
        for _ in range(100):
            try:
                urllib.request.urlopen(self.base + "/status", timeout=1).read()
                return
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.1)
        raise WebDriverError("chromedriver did not start")

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=120) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as e:
            detail = json.load(e).get("value", {})
            raise WebDriverError(f"{method} {path}: {detail.get('message', e)}") from None

    def _session(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def close(self):
        try:
            self._session("DELETE", "")
        finally:
            self.driver.terminate()
            self.driver.wait()
            self.profile.cleanup()

    def open(self, url):
        self._session("POST", "/url", {"url": url})

    def run(self, script, *args):
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        """Runs `script` as the body of an async function and returns what it resolves to."""
        body = ("const done = arguments[arguments.length - 1];"
                f"(async (...args) => {{ {script} }})(...arguments).then(done, (e) => done('error: ' + e));")
        return self._session("POST", "/execute/async", {"script": body, "args": list(args)})

    def wait_for(self, script, *args, timeout=30, what="the page"):
        """Polls `script` until it returns something true, and returns it."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.run(script, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise WaitTimedOut(f"timed out waiting for {what}")
            time.sleep(0.1)

    def find(self, css):
        return self._session("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self._session("POST", f"/element/{self.find(css)}/click", {})

    def type(self, css, text):
        self._session("POST", f"/element/{self.find(css)}/value", {"text": text})

    def shift_click(self, css):
        element = {ELEMENT: self.find(css)}
        keys = [{"type": "keyDown", "value": SHIFT}, {"type": "pause"}, {"type": "pause"},
                {"type": "pause"}, {"type": "keyUp", "value": SHIFT}]
        pointer = [{"type": "pause"}, {"type": "pointerMove", "origin": element, "x": 0, "y": 0},
                   {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                   {"type": "pause"}]
        self._session("POST", "/actions", {"actions": [
            {"type": "key", "id": "keyboard", "actions": keys},
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
             "actions": pointer}]})
        self._session("DELETE", "/actions")

    def cdp(self, command, **params):
        """A Chrome DevTools Protocol command on the page (chromedriver's extension)."""
        return self._session("POST", "/goog/cdp/execute", {"cmd": command, "params": params})

    def long_press(self, css, milliseconds, pointer_type="touch"):
        element = {ELEMENT: self.find(css)}
        pointer = [{"type": "pointerMove", "origin": element, "x": 0, "y": 0},
                   {"type": "pointerDown", "button": 0},
                   {"type": "pause", "duration": milliseconds},
                   {"type": "pointerUp", "button": 0}]
        self._session("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "finger", "parameters": {"pointerType": pointer_type},
             "actions": pointer}]})
        self._session("DELETE", "/actions")

    def pointer_path(self, css, points, hold_ms=0, pointer_type="mouse"):
        """Presses on `css` at the first of `points` (fractions of its width
        from its left edge, at its middle), moves through the others, holds
        `hold_ms` and lets go."""
        element = self.find(css)
        width = self._session("GET", f"/element/{element}/rect")["width"]
        origin = {ELEMENT: element}

        def at(fraction, duration=0):
            return {"type": "pointerMove", "origin": origin, "x": round((fraction - 0.5) * width), "y": 0,
                    "duration": duration}

        pointer = [at(points[0]), {"type": "pointerDown", "button": 0}]
        pointer += [at(p, 60) for p in points[1:]]
        pointer += [{"type": "pause", "duration": hold_ms}, {"type": "pointerUp", "button": 0}]
        self._session("POST", "/actions", {"actions": [
            {"type": "pointer", "id": f"hand-{pointer_type}", "parameters": {"pointerType": pointer_type},
             "actions": pointer}]})
        self._session("DELETE", "/actions")

    def processes(self, kind):
        """The ids of this browser's processes of a kind ("renderer", "gpu-process"...)."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
        found, todo = [], [self.driver.pid]
        while todo:
            pid = todo.pop()
            for child in children.get(pid, []):
                todo.append(child)
                try:
                    with open(f"/proc/{child}/cmdline", "rb") as f:
                        # Chromium rewrites a child's command line, the
                        # arguments joined by spaces.
                        args = f.read().replace(b"\0", b" ").split()
                except OSError:
                    continue
                if f"--type={kind}".encode() in args:
                    found.append(child)
        return found

    def tab(self):
        self._session("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": "\ue004"}, {"type": "keyUp", "value": "\ue004"}]}]})

    def set_size(self, width, height):
        self._session("POST", "/window/rect", {"width": width, "height": height})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._session("GET", "/screenshot")))
