#!/usr/bin/env python3
"""The dialogs as a person uses them: velotone-dialogs-demo on a virtual display, driven over the
accessibility bus by the names a screen reader reads out.

  dialogs_atspi_check.py PATH/TO/velotone-dialogs-demo [SCREENSHOT_DIR]

"Options" opens "Setup and Options" while the window says "Sleeping"; every control is found by
its name; "Turn off overlapping notes" and OK write the key and the window plays again; "SoundFont
Overrides" opens "Default SoundFont Override" with 144 rows from "000=Acoustic Grand", and Cancel
closes it. Uses $VELOTONE_TEST_DISPLAY (":85") when set, otherwise a free display. Exits 77
(skipped) when Xvfb, dbus-launch, the accessibility bus or pyatspi is missing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dialog_controls import OVERRIDE_CONTROLS, SETUP_CONTROLS  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from xvfb_display import start_xvfb  # noqa: E402

SKIP = 77
AT_SPI_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def fail(reason):
    print("FAIL: " + reason)
    sys.exit(1)


def wait_for(what, probe, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def start_display(procs, log):
    process, display = start_xvfb(["-screen", "0", "1600x1000x24", "-nolisten", "tcp"], stderr=log,
                                  wanted=os.environ.get("VELOTONE_TEST_DISPLAY"))
    procs.append(process)
    return display


def start_session_bus(procs):
    out = subprocess.run(["dbus-launch", "--sh-syntax"], capture_output=True, text=True, check=True).stdout
    address = re.search(r"DBUS_SESSION_BUS_ADDRESS='([^']*)'", out).group(1)
    pid = int(re.search(r"DBUS_SESSION_BUS_PID=(\d+)", out).group(1))
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    return pid


def ensure_pyatspi():
    """pyatspi is a Debian package: a Python of one's own (pyenv, venv) does not see it."""
    import importlib.util
    if importlib.util.find_spec("pyatspi") is not None:
        return
    system = "/usr/bin/python3"
    if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
        os.execv(system, [system] + sys.argv)
    skip("python3-pyatspi is not installed")


def main():
    ensure_pyatspi()
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    demo = sys.argv[1]
    shots = sys.argv[2] if len(sys.argv) > 2 else None
    for tool in ("Xvfb", "dbus-launch"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    if not os.path.exists(AT_SPI_LAUNCHER):
        skip("the accessibility bus (at-spi2-core) is not installed")

    procs = []
    bus_pid = None
    work = tempfile.mkdtemp(prefix="velotone-dialogs-")
    try:
        xvfb_log = os.path.join(work, "xvfb.log")
        os.environ["DISPLAY"] = start_display(procs, open(xvfb_log, "w"))
        bus_pid = start_session_bus(procs)
        os.environ.update(QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                          NO_AT_BRIDGE="0")
        os.environ.pop("QT_QPA_PLATFORMTHEME", None)
        procs.append(subprocess.Popen([AT_SPI_LAUNCHER, "--launch-immediately"], stderr=subprocess.DEVNULL))
        time.sleep(0.5)
        try:
            import pyatspi  # connects to the session bus set up above
        except ImportError:
            skip("python3-pyatspi is not installed")
        demo_log = os.path.join(work, "demo.log")
        with open(demo_log, "w") as out:
            demo_proc = subprocess.Popen([demo, work], stdout=out, stderr=subprocess.STDOUT)
        procs.append(demo_proc)
        try:
            run_checks(pyatspi, work, shots)
        except SystemExit:
            # What the demo said (a sanitizer's report, a platform plugin that did not load).
            with open(demo_log, errors="replace") as f:
                print("".join(f.readlines()[-60:]))
            print(f"Xvfb ({'running' if procs[0].poll() is None else f'ended with {procs[0].returncode}'}):")
            with open(xvfb_log, errors="replace") as f:
                print("".join(f.readlines()[-20:]))
            raise
        demo_proc.terminate()
        demo_proc.wait(timeout=10)
        print("PASS: the dialogs answer by name over the accessibility bus")
        return 0
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        if bus_pid:
            try:
                os.kill(bus_pid, 15)
            except OSError:
                pass
        shutil.rmtree(work, ignore_errors=True)


def run_checks(pyatspi, work, shots):
    def walk(node):
        yield node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from walk(child)

    def find(root, role, name):
        """A control by its name; a drop-down is named by its label, not by its value."""
        return next((n for n in walk(root) if n.getRoleName() == role and n.name == name), None)

    def application():
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            a = desk.getChildAtIndex(i)
            if a is not None and "velotone-dialogs-demo" in (a.name or ""):
                return a
        return None

    def shown(role, name):
        """The window only while it is on the screen (hidden dialogs stay in the tree)."""
        node = find(app, role, name)
        return node if node is not None and node.getState().contains(pyatspi.STATE_SHOWING) else None

    def press(node):
        node.queryAction().doAction(0)

    def screenshot(name):
        if shots and shutil.which("import"):
            subprocess.run(["import", "-window", "root", os.path.join(shots, name)], check=False)

    def ini_text():
        with open(os.path.join(work, "config", "Orvalis", "Velotone.ini"), encoding="utf-8") as f:
            return f.read()

    app = wait_for("the demo on the accessibility bus", application)
    window = wait_for("the window", lambda: shown("filler", "Velotone - Playing") or shown("frame", "Velotone - Playing"))
    press(wait_for("Options", lambda: find(window, "push button", "Options")))
    setup = wait_for("Setup and Options", lambda: shown("dialog", "Setup and Options"))
    wait_for("the caption Sleeping", lambda: shown("filler", "Velotone - Sleeping") or shown("frame", "Velotone - Sleeping"))
    missing = [f"{role} '{name}'" for role, name in SETUP_CONTROLS if find(setup, role, name) is None]
    if missing:
        seen = sorted({f"{n.getRoleName()} '{n.name}'" for n in walk(setup) if n.name})
        fail("not found by name in Setup and Options: " + ", ".join(missing) + "\nfound: " + ", ".join(seen))
    screenshot("setup.png")
    # The dialog's main buttons answer to Alt and a letter ("Check for new version" is disabled here
    # and offers no action to ask).
    for name in ("OK", "Test", "Change", "SoundFont Overrides"):
        if not find(setup, "push button", name).queryAction().getKeyBinding(0):
            fail(f'"{name}" has no key')

    overlapping = find(setup, "check box", "Turn off overlapping notes")
    was_on = overlapping.getState().contains(pyatspi.STATE_CHECKED)
    press(overlapping)
    wait_for("the box to change", lambda: overlapping.getState().contains(pyatspi.STATE_CHECKED) != was_on)
    press(find(setup, "push button", "OK"))
    wait_for("the setup dialog to close", lambda: shown("dialog", "Setup and Options") is None)
    wait_for("the key written", lambda: "Turn off overlapping notes=" + ("0" if was_on else "1") in ini_text())
    wait_for("the caption Playing", lambda: shown("filler", "Velotone - Playing") or shown("frame", "Velotone - Playing"))

    press(find(window, "push button", "Options"))
    setup = wait_for("Setup and Options again", lambda: shown("dialog", "Setup and Options"))
    press(wait_for("SoundFont Overrides", lambda: find(setup, "push button", "SoundFont Overrides")))
    overrides = wait_for("Default SoundFont Override", lambda: shown("dialog", "Default SoundFont Override"))
    missing = [f"{role} '{name}'" for role, name in OVERRIDE_CONTROLS if find(overrides, role, name) is None]
    if missing:
        fail("not found by name in Default SoundFont Override: " + ", ".join(missing))
    table = find(overrides, "table", "Default SoundFont Override table").queryTable()
    if table.nRows != 144:
        fail(f"the override table has {table.nRows} rows, not 144")
    first = table.getAccessibleAt(0, 0)
    if first is None or first.name != "000=Acoustic Grand":
        fail("the first row is not 000=Acoustic Grand: " + (first.name if first else "nothing"))
    last = table.getAccessibleAt(143, 0)
    if last is None or last.name != "127=CM 64/32":
        fail("the last row is not 127=CM 64/32")
    screenshot("overrides.png")
    for name in ("Save and Close", "Cancel", "Clear row", "Import", "Export"):
        if not find(overrides, "push button", name).queryAction().getKeyBinding(0):
            fail(f'"{name}" has no key')
    press(find(overrides, "push button", "Cancel"))
    wait_for("the override dialog to close", lambda: shown("dialog", "Default SoundFont Override") is None)
    press(find(setup, "push button", "OK"))
    wait_for("the setup dialog to close", lambda: shown("dialog", "Setup and Options") is None)


if __name__ == "__main__":
    sys.exit(main())
