#!/usr/bin/env python3
"""The corvantis executable as a process: the build-identity line without a display, the
refused data folder, window state restored and written on close, and the second start
that hands over and ends. Usage: process_test.py <corvantis> (under xvfb-run)."""

import json
import os
import re
import shutil
import subprocess
import sys

from desktop_env import (Report, app_windows, close_and_wait, fresh_env, second_start, state_file, stop,
                         wait_for_windows, wait_until)

APP = os.path.abspath(sys.argv[1])
IDENTITY = re.compile(
    r'\{"git_commit":"[0-9a-f]{40}","git_dirty":(true|false),'
    r'"lock_hash":"[0-9a-f]{64}","app_version":"1\.4\.1"\}\n'
)
report = Report()


def files_under(root):
    return [os.path.join(d, f) for d, _, files in os.walk(root) for f in files] + [
        os.path.join(d, s) for d, subdirs, _ in os.walk(root) for s in subdirs
    ]


def identity_without_display():
    root, dirs, env = fresh_env("corvantis-identity-")
    env.pop("DISPLAY", None)
    for args in (["--print-build-identity"], ["--verbose", "--print-build-identity", "x"]):
        run = subprocess.run([APP, *args], env=env, capture_output=True, text=True, timeout=120)
        report.check(f"identity {args}: exit 0", run.returncode == 0, run.returncode)
        report.check(f"identity {args}: one exact line", IDENTITY.fullmatch(run.stdout), repr(run.stdout))
    created = [p for p in files_under(root) if p not in dirs.values()]
    report.check("identity: no folder or file created", created == [], created)
    shutil.rmtree(root)


def unusable_data_folder():
    root, dirs, env = fresh_env("corvantis-baddata-")
    blocker = os.path.join(root, "not-a-folder")
    open(blocker, "w").close()
    env["XDG_DATA_HOME"] = blocker
    run = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=120)
    report.check("unusable data folder: exit 101", run.returncode == 101, run.returncode)
    report.check(
        "unusable data folder: the database message",
        run.stderr.startswith("Failed to open library database: "),
        run.stderr[-400:],
    )
    shutil.rmtree(root)


def temporary_folder_fallback():
    """A data folder the platform cannot name (a relative XDG_DATA_HOME) falls back to a
    private "Corvantis" folder in the temporary folder; a planted link there is refused."""
    root, dirs, env = fresh_env("corvantis-fallback-")
    tmp = os.path.join(root, "tmp")
    os.makedirs(tmp)
    env.update(XDG_DATA_HOME="relative/data", TMPDIR=tmp)
    app = subprocess.Popen([APP], env=env, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        windows = wait_for_windows(1)
        folder = os.path.join(tmp, "Corvantis")
        report.check("fallback: library.db in the temporary folder",
                     os.path.isfile(os.path.join(folder, "library.db")), os.listdir(tmp))
        report.check("fallback: the folder is private", os.stat(folder).st_mode & 0o777 == 0o700)
        if windows:
            close_and_wait(app, windows[0][0])
    finally:
        stop(app)
    shutil.rmtree(os.path.join(tmp, "Corvantis"))
    elsewhere = os.path.join(root, "elsewhere")
    os.makedirs(elsewhere)
    os.symlink(elsewhere, os.path.join(tmp, "Corvantis"))
    run = subprocess.run([APP], env=env, cwd=root, capture_output=True, text=True, timeout=120)
    report.check("fallback: a planted link is refused with 101", run.returncode == 101, run.returncode)
    report.check("fallback: nothing written through the link", os.listdir(elsewhere) == [], os.listdir(elsewhere))
    shutil.rmtree(root)


def start_close_and_second_start():
    root, dirs, env = fresh_env("corvantis-run-")
    os.makedirs(os.path.dirname(state_file(dirs)))
    with open(state_file(dirs), "w") as f:
        json.dump({"main": {"width": 1000, "height": 700, "maximized": False, "visible": True,
                            "decorated": True, "fullscreen": False}}, f)
    app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        windows = wait_for_windows(1)
        report.check("start: one window titled as the product", len(windows) == 1, windows)
        if windows:
            # The window may be shown before it has its final size: wait for the size.
            sized = wait_until(lambda: [w[1:] for w in app_windows()] == [(1000, 700)])
            report.check("start: saved size restored", sized, app_windows())

            status, forward = second_start(APP, env, windows[0][0])
            report.check("second start: ends by itself with exit 0", status == 0, status)
            report.check("second start: the first instance brings its window forward", forward)
        report.check("second start: first instance still runs", app.poll() is None)
        report.check("second start: still one window", len(wait_for_windows(1)) == 1)

        status = close_and_wait(app, windows[0][0]) if windows else None
        report.check("close: exit 0", status == 0, status)
        try:
            with open(state_file(dirs)) as f:
                saved = json.load(f)["main"]
        except (OSError, ValueError, KeyError) as error:
            saved = {"error": str(error)}
        kinds = {"width", "height", "x", "y", "maximized", "visible", "decorated", "fullscreen"}
        report.check("close: window state written with all six kinds", kinds <= set(saved), saved)
        report.check("close: the size kept", (saved.get("width"), saved.get("height")) == (1000, 700), saved)
    finally:
        stop(app)
    shutil.rmtree(root)


def damaged_state_ignored():
    root, dirs, env = fresh_env("corvantis-damaged-")
    os.makedirs(os.path.dirname(state_file(dirs)))
    with open(state_file(dirs), "w") as f:
        f.write('{"main": {"width": 1000, "hei')
    app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        windows = wait_for_windows(1)
        sized = wait_until(lambda: [w[1:] for w in app_windows()] == [(1280, 840)])
        report.check("damaged state file: default size", sized, app_windows())
        if windows:
            close_and_wait(app, windows[0][0])
    finally:
        stop(app)
    shutil.rmtree(root)


identity_without_display()
unusable_data_folder()
temporary_folder_fallback()
start_close_and_second_start()
damaged_state_ignored()
sys.exit(report.exit_code())
