"""Runs the desktop application under a private X server and drives it over WebDriver.

Everything here starts processes of its own and remembers their ids, so that
`Harness.close()` can end exactly those (and the processes they started), also after
a failure. Waits are bounded.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path


class HarnessError(Exception):
    pass


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def descendants(pid: int) -> list[int]:
    """Every process below `pid`, found through the parent ids in /proc."""
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            continue
        # The command name is in parentheses and may hold blanks; the parent id follows it.
        rest = stat[stat.rfind(")") + 2 :].split()
        if len(rest) >= 2:
            children.setdefault(int(rest[1]), []).append(int(entry))
    found: list[int] = []
    stack = [pid]
    while stack:
        for child in children.get(stack.pop(), []):
            found.append(child)
            stack.append(child)
    return found


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            state = f.read().decode(errors="replace")
        return state[state.rfind(")") + 2] != "Z"
    except OSError:
        return False


def process_summary(pids: list[int]) -> str:
    """Each process as "name pid state wait-channel", for a message about a stuck start."""
    parts = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
            name = stat[stat.find("(") + 1 : stat.rfind(")")]
            state = stat[stat.rfind(")") + 2]
            wchan = Path(f"/proc/{pid}/wchan").read_text().strip() or "-"
            parts.append(f"{name} {pid} {state} {wchan}")
        except OSError:
            continue
    return ", ".join(parts) or "nothing"


def end_processes(pids: list[int], grace: float = 3.0) -> None:
    """SIGTERM to each id, then SIGKILL to whatever is left after `grace` seconds."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(alive(p) for p in pids):
        time.sleep(0.05)
    for pid in pids:
        if alive(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class Harness:
    """A private X server, a private session bus and a private home for one run."""

    def __init__(self, keep: bool = False, prefix: str = "inkwarden-e2e-") -> None:
        self.keep = keep
        self.processes: list[subprocess.Popen] = []
        self.root = Path(tempfile.mkdtemp(prefix=prefix))
        self.home = self.root / "home"
        self.app_dir = self.root / "app-dir"
        self.env = dict(os.environ)
        self.display = ""

    # -- set-up -------------------------------------------------------------------

    def start(self) -> None:
        runtime = self.root / "runtime"
        for folder in (self.home, self.home / ".local/share", self.home / ".config",
                       self.home / ".cache", self.home / ".local/state", runtime, self.app_dir):
            folder.mkdir(parents=True, exist_ok=True)
        runtime.chmod(0o700)
        for key in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "SESSION_MANAGER"):
            self.env.pop(key, None)
        self.env.update({
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
            "XDG_RUNTIME_DIR": str(runtime),
            "INKWARDEN_EDU_APP_DIR": str(self.app_dir),
            # The automation build answers the native save dialog from this file (see save_answer in bed.py).
            "INKWARDEN_E2E_SAVE_ANSWER": str(self.root / "save-answer"),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LC_ALL": "C.UTF-8",
        })
        self._start_x()
        self._start_bus()
        self._start_keyring()

    def _spawn(self, argv: list[str], **kwargs) -> subprocess.Popen:
        proc = subprocess.Popen(argv, env=self.env, start_new_session=True, **kwargs)
        self.processes.append(proc)
        return proc

    def _start_x(self) -> None:
        read_fd, write_fd = os.pipe()
        try:
            self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24",
                         "-nolisten", "tcp", "-noreset"],
                        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        os.set_blocking(read_fd, False)
        while time.monotonic() < deadline and not number.endswith(b"\n"):
            try:
                chunk = os.read(read_fd, 16)
                if not chunk:
                    break
                number += chunk
            except BlockingIOError:
                time.sleep(0.02)
        os.close(read_fd)
        if not number.strip().isdigit():
            raise HarnessError("Xvfb did not report a display")
        self.display = ":" + number.strip().decode()
        self.env["DISPLAY"] = self.display

    def _start_bus(self) -> None:
        proc = self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--print-address=1", f"--address=unix:tmpdir={self.root}"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = proc.stdout.readline().strip() if proc.stdout else ""
        if not address:
            raise HarnessError("dbus-daemon did not report its address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_keyring(self) -> None:
        # A desktop session has its login keyring unlocked. Without one, the bus would start the
        # keyring service on the first key-store call, and its first write would open a window on
        # this display asking to create a keyring, over the application and in its focus. The
        # daemon leaves with the bus when the run closes.
        try:
            subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"e2e",
                           env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20,
                           check=True)
        except (OSError, subprocess.SubprocessError) as error:
            raise HarnessError(f"the keyring did not start: {error}") from error

    def start_driver(self, log: Path) -> "WebDriver":
        port = free_port()
        with open(log, "wb") as out:
            proc = self._spawn(["/usr/bin/WebKitWebDriver", f"--port={port}", "--host=local"],
                               stdout=out, stderr=subprocess.STDOUT)
        driver = WebDriver(f"http://127.0.0.1:{port}", proc)
        driver.wait_ready(20)
        return driver

    def spawn(self, argv: list[str], **kwargs) -> subprocess.Popen:
        """Starts a process in this run's environment; it is ended by close()."""
        return self._spawn(argv, **kwargs)

    def end(self, proc: subprocess.Popen) -> None:
        """Ends one process started by spawn() and the processes below it."""
        end_processes([*descendants(proc.pid), proc.pid])
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        if proc in self.processes:
            self.processes.remove(proc)

    # -- tear-down ----------------------------------------------------------------

    def close(self) -> None:
        # The newest first, each with the processes it started, one after the other: the
        # driver and the application have ended before the bus and the X server go.
        for proc in reversed(self.processes):
            end_processes([*descendants(proc.pid), proc.pid])
        for proc in self.processes:
            try:
                proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                pass
        self.processes.clear()
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self) -> "Harness":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


class WebDriverError(Exception):
    def __init__(self, status: int, error: str, message: str) -> None:
        super().__init__(f"{error}: {message}" if error else message)
        self.status = status
        self.error = error


class WebDriver:
    """The few WebDriver commands the tests use, as plain JSON over HTTP."""

    def __init__(self, base: str, proc: subprocess.Popen) -> None:
        self.base = base
        self.proc = proc
        self.session = ""

    def request(self, method: str, path: str, body: object = None, timeout: float = 30) -> object:
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as err:
            try:
                value = json.loads(err.read() or b"null").get("value") or {}
            except (ValueError, AttributeError):
                value = {}
            raise WebDriverError(err.code, value.get("error", ""), value.get("message", str(err)))
        except (urllib.error.URLError, OSError) as err:
            raise WebDriverError(0, "", f"{method} {path}: {err}")
        return payload.get("value") if isinstance(payload, dict) else payload

    def wait_ready(self, seconds: float) -> None:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise HarnessError("WebKitWebDriver exited at start")
            try:
                status = self.request("GET", "/status", timeout=2)
                if isinstance(status, dict) and status.get("ready", True):
                    return
            except WebDriverError:
                pass
            time.sleep(0.1)
        raise HarnessError("WebKitWebDriver did not answer in time")

    def new_session(self, binary: str, args: list[str] | None = None, timeout: float = 60) -> dict:
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args or [])}}}}
        value = self.request("POST", "/session", caps, timeout=timeout)
        if not isinstance(value, dict) or "sessionId" not in value:
            raise HarnessError(f"unexpected new-session answer: {value!r}")
        self.session = value["sessionId"]
        return value

    def delete_session(self) -> None:
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=15)
            finally:
                self.session = ""

    def _s(self, path: str) -> str:
        return f"/session/{self.session}{path}"

    def title(self) -> str:
        return self.request("GET", self._s("/title"))

    def window_rect(self) -> dict:
        return self.request("GET", self._s("/window/rect"))

    def url(self) -> str:
        return self.request("GET", self._s("/url"))

    def execute(self, script: str, *args: object) -> object:
        return self.request("POST", self._s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script: str, *args: object, timeout_ms: int = 15000) -> object:
        self.request("POST", self._s("/timeouts"), {"script": timeout_ms})
        return self.request("POST", self._s("/execute/async"), {"script": script, "args": list(args)},
                            timeout=timeout_ms / 1000 + 10)

    def wait_for(self, script: str, seconds: float = 15) -> object:
        """Runs `script` until it returns a true value; returns that value."""
        deadline = time.monotonic() + seconds
        last: object = None
        while time.monotonic() < deadline:
            try:
                last = self.execute(script)
                if last:
                    return last
            except WebDriverError:
                pass
            time.sleep(0.1)
        raise HarnessError(f"timed out waiting for: {script} (last answer {last!r})")


_x_error_handler = None


def x11_top_windows(display: str) -> list[dict]:
    """The mapped top-level windows of an X display with their titles and sizes, read
    through libX11 (GTK's own dependency), so that the native window is checked and
    not only what the page reports."""
    import ctypes
    import ctypes.util

    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                       ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_void_p)]
    lib.XFree.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class Attributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                    ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                    ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                    ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                    ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                    ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                    ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                    ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                    ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                    ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]

    lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Attributes)]
    # A window may go between the listing and the reading of its attributes (a tooltip does):
    # libX11's own handler would end this process on that BadWindow; the window is skipped.
    global _x_error_handler
    if _x_error_handler is None:
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        _x_error_handler = handler_type(lambda _display, _event: 0)
        lib.XSetErrorHandler.argtypes = [handler_type]
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler(_x_error_handler)

    dpy = lib.XOpenDisplay(display.encode())
    if not dpy:
        raise HarnessError(f"cannot open X display {display}")
    try:
        net_wm_name = lib.XInternAtom(dpy, b"_NET_WM_NAME", 0)
        utf8 = lib.XInternAtom(dpy, b"UTF8_STRING", 0)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not lib.XQueryTree(dpy, lib.XDefaultRootWindow(dpy), ctypes.byref(root), ctypes.byref(parent),
                              ctypes.byref(children), ctypes.byref(count)):
            return []
        windows = []
        for i in range(count.value):
            window = children[i]
            attrs = Attributes()
            if not lib.XGetWindowAttributes(dpy, window, ctypes.byref(attrs)):
                continue
            kind, fmt = ctypes.c_ulong(), ctypes.c_int()
            items, after = ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.c_void_p()
            title = ""
            if lib.XGetWindowProperty(dpy, window, net_wm_name, 0, 1024, 0, utf8, ctypes.byref(kind),
                                      ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(after),
                                      ctypes.byref(data)) == 0 and data.value:
                title = ctypes.string_at(data.value, items.value).decode(errors="replace")
                lib.XFree(data)
            windows.append({"title": title, "width": attrs.width, "height": attrs.height,
                            "mapped": attrs.map_state == 2, "override_redirect": bool(attrs.override_redirect)})
        if children:
            lib.XFree(children)
        return windows
    finally:
        lib.XCloseDisplay(dpy)
