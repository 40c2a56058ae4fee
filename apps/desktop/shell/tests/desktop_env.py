"""Shared pieces of the desktop process and smoke tests: a fresh user environment, the
application's top-level X windows, a polite close like a window manager's, waits on a state,
and PASS/FAIL lines. The tests run under xvfb-run, which provides DISPLAY."""

import os
import subprocess
import tempfile
import time
import urllib.parse

from Xlib import X, display, protocol

IDENTIFIER = "app.corvantis.desktop"
TITLE = "Corvantis \u2014 DJ Loudness & True-Peak Preparation"

# How long a wait on a state may take before the test counts as hung. Generous on purpose: the
# tests run on two busy cores beside other work, and a bound only ends a test that would never
# pass; it never measures how fast the program is.
WAIT_SECONDS = 60.0


def wait_until(condition, timeout=WAIT_SECONDS, interval=0.1):
    """Polls `condition` until it gives a true value or the time is up; returns the last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class Report:
    def __init__(self):
        self.failures = []

    def check(self, name, ok, detail=""):
        print(("PASS " if ok else "FAIL ") + name + ("" if ok else f": {detail}"), flush=True)
        if not ok:
            self.failures.append(name)
        return ok

    def exit_code(self):
        print(f"{len(self.failures)} failed" if self.failures else "all passed", flush=True)
        return 1 if self.failures else 0


def fresh_env(prefix):
    """A fresh HOME and XDG folders, with the rendering settings for Xvfb."""
    root = tempfile.mkdtemp(prefix=prefix)
    dirs = {name: os.path.join(root, name) for name in ("home", "data", "config", "cache", "runtime")}
    for path in dirs.values():
        os.makedirs(path, mode=0o700)
    env = dict(os.environ)
    env.update(
        HOME=dirs["home"],
        XDG_DATA_HOME=dirs["data"],
        XDG_CONFIG_HOME=dirs["config"],
        XDG_CACHE_HOME=dirs["cache"],
        XDG_RUNTIME_DIR=dirs["runtime"],
        GDK_BACKEND="x11",
        WEBKIT_DISABLE_DMABUF_RENDERER="1",
        LIBGL_ALWAYS_SOFTWARE="1",
        NO_AT_BRIDGE="1",
    )
    for name in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"):
        env.pop(name, None)
    return root, dirs, env


def alive(pid):
    """Whether the process runs (a zombie, ended but not yet reaped by its parent, does not)."""
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][:1] != "Z"
    except OSError:
        return False


def state_file(dirs):
    return os.path.join(dirs["config"], IDENTIFIER, ".window-state.json")


_display = None


def _x():
    """One connection to the X server for the whole test."""
    global _display
    if _display is None:
        _display = display.Display()
    return _display


def app_windows(title=TITLE):
    """The viewable top-level windows with this title: (id, width, height)."""
    d = _x()
    found = []
    net_name = d.intern_atom("_NET_WM_NAME")
    utf8 = d.intern_atom("UTF8_STRING")
    for w in d.screen().root.query_tree().children:
        try:
            if w.get_attributes().map_state != X.IsViewable:
                continue
            prop = w.get_full_property(net_name, utf8)
            name = prop.value.decode("utf-8") if prop else w.get_wm_name()
            if name == title:
                geometry = w.get_geometry()
                found.append((w.id, geometry.width, geometry.height))
        except Exception:  # a window that went away meanwhile
            continue
    return found


def wait_for_windows(count, timeout=WAIT_SECONDS):
    """The application's windows once there are `count` of them (what there is at the bound)."""
    seen = []

    def check():
        seen[:] = [app_windows()]
        return len(seen[0]) == count

    wait_until(check, timeout, interval=0.2)
    return seen[0]


def _stacked_above(upper_id, lower_id):
    """Whether `upper_id` lies above `lower_id` among the screen's top-level windows."""
    order = [w.id for w in _x().screen().root.query_tree().children]
    return upper_id in order and lower_id in order and order.index(upper_id) > order.index(lower_id)


def second_start(app, env, window_id, timeout=2 * WAIT_SECONDS):
    """Starts the program again beside the running instance whose window is `window_id`.
    Returns (exit status, or the text "still running" when it had to be ended at the bound;
    whether the running instance then brought its window forward). A window of the test's own
    lies over the program's window meanwhile: the hand-over is done once the program has raised
    its window above it, a state to wait for rather than a time."""
    d = _x()
    cover = d.screen().root.create_window(0, 0, 64, 64, 0, X.CopyFromParent, override_redirect=True)
    cover.map()
    d.sync()
    try:
        try:
            status = subprocess.run([app], env=env, capture_output=True, text=True, timeout=timeout).returncode
        except subprocess.TimeoutExpired:  # subprocess.run has ended it
            status = "still running"
        forward = wait_until(lambda: _stacked_above(window_id, cover.id), timeout)
    finally:
        cover.destroy()
        d.sync()
    return status, forward


def request_close(window_id):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    d = _x()
    window = d.create_resource_object("window", window_id)
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(
        window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])
    )
    window.send_event(event)
    d.sync()


def close_and_wait(process, window_id, timeout=2 * WAIT_SECONDS):
    """Asks the window to close and waits for the process to end; returns its status or
    None. The request is repeated every few seconds: without a window manager nothing else
    wakes the application's event loop, and an event that another thread of the program
    read from the X connection can wait there until something does."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        request_close(window_id)
        try:
            return process.wait(3.0)
        except subprocess.TimeoutExpired:
            continue
    return None


def stop(process, timeout=10.0):
    """Ends a process this test started, by its PID."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def drop_files(window_id, paths, x, y, timeout=WAIT_SECONDS):
    """Drops files on the window with the XDND protocol, as a file manager does: enter,
    position, drop, and the file list served as text/uri-list when the window asks for it.
    Returns True when the window reported the drop finished."""
    d = _x()
    atom = d.intern_atom
    target = d.create_resource_object("window", window_id)
    source = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    selection, uri_list = atom("XdndSelection"), atom("text/uri-list")
    source.set_selection_owner(selection, X.CurrentTime)
    payload = "".join("file://" + urllib.parse.quote(os.fsencode(p)) + "\r\n" for p in paths)

    def send(kind, data):
        target.send_event(protocol.event.ClientMessage(window=target, client_type=atom(kind), data=(32, data)))
        d.flush()

    def serve_until(kind, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not d.pending_events():
                time.sleep(0.02)
                continue
            event = d.next_event()
            if event.type == X.SelectionRequest and event.selection == selection:
                event.requestor.change_property(event.property, event.target, 8, payload.encode())
                event.requestor.send_event(protocol.event.SelectionNotify(
                    time=event.time, requestor=event.requestor, selection=event.selection,
                    target=event.target, property=event.property))
                d.flush()
            elif event.type == X.ClientMessage and event.client_type == atom(kind):
                return True
        return False

    send("XdndEnter", [source.id, 5 << 24, uri_list, 0, 0])
    position = [source.id, 0, (x << 16) | y, X.CurrentTime, atom("XdndActionCopy")]
    for _ in range(int(timeout / 0.5)):
        send("XdndPosition", position)
        if serve_until("XdndStatus", 0.5):
            break
    serve_until("none", 0.5)  # the data the window asked for while the pointer moved
    send("XdndDrop", [source.id, 0, X.CurrentTime, 0, 0])
    finished = serve_until("XdndFinished", timeout)
    source.destroy()
    d.flush()
    return finished
