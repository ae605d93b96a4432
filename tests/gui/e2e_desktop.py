# What the end-to-end tests of the real velotone window share: a virtual X display with its own
# session and accessibility buses, the program started in a folder of its own with a fresh home,
# finding and pressing its widgets by their accessible names, and the settings file it wrote.
#
# A test module defines run(args, folder) and calls main(run, name). Exit status: 0 passed,
# 1 failed, 77 skipped (no JACK server, display server or accessibility tools; a skip becomes a
# failure when CI=true or VELOTONE_EXPECT_JACK=1 says they must be there).
# VELOTONE_TEST_DISPLAY (":88") picks the display number; otherwise a free one is chosen.

import argparse
import configparser
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb_display import start_xvfb  # noqa: E402

SKIP = 77
START_LIMIT = 90  # seconds; sanitizer builds start slowly
STEP_LIMIT = 30
SOUNDFONTS = [
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
]

_name = "e2e"


class Skip(Exception):
    pass


def must_have_servers():
    return os.environ.get("CI") == "true" or os.environ.get("VELOTONE_EXPECT_JACK") == "1"


def log(text):
    print(f"{_name}: {text}", flush=True)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def wait_for(what, probe, limit=STEP_LIMIT, every=0.1):
    end = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(every)


def need_modules(*pairs):
    """Skips unless each (module, Debian package) can be imported."""
    import importlib.util
    for module, package in pairs:
        if importlib.util.find_spec(module) is None:
            raise Skip(f"{package} is not installed")


def general_midi_soundfont():
    found = next((f for f in SOUNDFONTS if os.path.exists(f)), None)
    if found is None:
        raise Skip("no General MIDI SoundFont in /usr/share/sounds/sf2 (fluid-soundfont-gm)")
    return found


def jack_client(name):
    """A client of the test run's JACK server (JACK_DEFAULT_SERVER); skips when none answers."""
    need_modules(("jack", "python3-jack-client"))
    import jack
    try:
        return jack.Client(name, no_start_server=True)
    except jack.JackError as e:
        raise Skip(f"no JACK server answers ({e}); scripts/audio-servers.sh starts one with the dummy driver")


class PrivateJack:
    """A JACK server of the test's own (dummy driver, two playback ports, no MIDI ports), named
    after the test's folder; JACK_DEFAULT_SERVER points this process at it. Skips without jackd."""

    def __init__(self, folder, period=256, rate=44100):
        self.folder = folder
        self.name = "velotone-" + os.path.basename(folder.rstrip("/"))
        self.period = period
        self.rate = rate
        self.process = None

    def start(self):
        if not shutil.which("jackd"):
            raise Skip("jackd is not installed (scripts/install-deps.sh installs it)")
        need_modules(("jack", "python3-jack-client"))
        env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1")
        self.process = subprocess.Popen(
            ["jackd", "-n", self.name, "-r", "-d", "dummy", "-r", str(self.rate), "-p", str(self.period),
             "-C", "0", "-P", "2"],
            env=env, stdin=subprocess.DEVNULL, stdout=open(os.path.join(self.folder, "jackd.log"), "w"),
            stderr=subprocess.STDOUT)
        os.environ["JACK_DEFAULT_SERVER"] = self.name
        os.environ["JACK_NO_START_SERVER"] = "1"
        import jack

        def answers():
            if self.process.poll() is not None:
                raise AssertionError(f"jackd ended: {self.log()}")
            try:
                jack.Client("velotone-test-probe", no_start_server=True).close()
                return True
            except jack.JackError:
                return False
        jack.set_error_function(lambda message: None)  # "cannot connect" until it is up
        try:
            wait_for("the private JACK server", answers, limit=START_LIMIT, every=0.2)
        finally:
            jack.set_error_function(None)

    def log(self):
        with open(os.path.join(self.folder, "jackd.log"), errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


class Desktop:
    """Xvfb, a session bus and the accessibility bus, started for this test and stopped after it."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self.env = dict(os.environ)
        self.bus_pid = None

    def start(self):
        for tool in ("Xvfb", "dbus-launch"):
            if not shutil.which(tool):
                raise Skip(f"{tool} is not installed")
        launcher = "/usr/libexec/at-spi-bus-launcher"
        if not os.path.exists(launcher):
            raise Skip("at-spi2-core is not installed")
        need_modules(("pyatspi", "python3-pyatspi"))
        errors = open(os.path.join(self.folder, "xvfb.log"), "w")
        screen = ["-screen", "0", "1280x900x24", "-nolisten", "tcp"]
        process, display = start_xvfb(screen, stderr=errors, wanted=os.environ.get("VELOTONE_TEST_DISPLAY"))
        self.processes.append(process)
        self.env["DISPLAY"] = display
        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=self.env, capture_output=True, text=True, check=True)
        for line in out.stdout.splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                value = value.rstrip(";").strip("'")
                if key == "DBUS_SESSION_BUS_ADDRESS":
                    self.env[key] = value
                elif key == "DBUS_SESSION_BUS_PID":
                    self.bus_pid = int(value)
        atspi = subprocess.Popen([launcher, "--launch-immediately"], env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=open(os.path.join(self.folder, "atspi.log"), "w"))
        self.processes.append(atspi)
        self.env["QT_ACCESSIBILITY"] = "1"
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        # Qt's own file dialogs and styles, whatever desktop the test runs from.
        self.env.pop("QT_QPA_PLATFORMTHEME", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        # pyatspi finds the buses through these.
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]

    def screenshot(self, path):
        if path and shutil.which("import"):
            subprocess.run(["import", "-window", "root", path], env=self.env, check=False)

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


class Program:
    """The program copied into a folder of its own with a fresh home; its settings file is in the home's
    configuration folder (a portable copy next to the program would be used instead)."""

    def __init__(self, desktop, binary, folder, installed=False):
        """installed: binary was installed into the home (~/.local/bin) and runs where it is."""
        self.desktop = desktop
        self.folder = folder
        self.home = self.home_in(folder)
        os.makedirs(self.home, exist_ok=True)
        if installed:
            self.binary = binary
            self.program_dir = os.path.dirname(binary)
        else:
            self.program_dir = os.path.join(folder, "program")
            os.makedirs(self.program_dir, exist_ok=True)
            self.binary = os.path.join(self.program_dir, "velotone")
            shutil.copy2(binary, self.binary)
        self.process = None
        self.runs = 0

    @staticmethod
    def home_in(folder):
        return os.path.join(folder, "home")

    @property
    def portable_ini_path(self):
        return os.path.join(self.program_dir, "Velotone.ini")

    @property
    def ini_path(self):
        if os.path.exists(self.portable_ini_path):
            return self.portable_ini_path
        return os.path.join(self.home, ".config", "Orvalis", "Velotone.ini")

    def write_settings(self, text):
        os.makedirs(os.path.dirname(self.ini_path), exist_ok=True)
        with open(self.ini_path, "w", encoding="utf-8") as f:
            f.write(text)

    def settings(self):
        ini = configparser.ConfigParser(strict=False, interpolation=None)
        ini.optionxform = str.lower
        with open(self.ini_path, encoding="utf-8") as f:
            ini.read_file(f)
        return ini

    def start(self, *args):
        self.runs += 1
        env = dict(self.desktop.env)
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "XDG_RUNTIME_DIR": self.folder,
                    "VELOTONE_LOG": os.path.join(self.folder, f"velotone-{self.runs}.log")})
        log(f"starting {self.binary} {' '.join(args)} on display {env['DISPLAY']}")
        self.process = subprocess.Popen(
            [self.binary] + list(args), env=env,
            stdout=open(os.path.join(self.folder, f"program-{self.runs}.out"), "w"),
            stderr=open(os.path.join(self.folder, f"program-{self.runs}.err"), "w"))
        return self.process

    def log_text(self):
        """What the program logged in its latest run."""
        try:
            with open(os.path.join(self.folder, f"velotone-{self.runs}.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait(self, limit=STEP_LIMIT):
        code = self.process.wait(limit)
        self.process = None
        return code

    def terminate(self):
        self.process.send_signal(signal.SIGTERM)
        return self.wait()

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


class Window:
    """The program as the accessibility bus shows it."""

    def __init__(self):
        import pyatspi  # imported once the buses of the test's display are in the environment
        self.pyatspi = pyatspi

    def application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == "Velotone":
                return a
        return None

    def labelled_by(self, node):
        names = []
        for relation in node.getRelationSet():
            if relation.getRelationType() == self.pyatspi.RELATION_LABELLED_BY:
                names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
        return names

    def showing(self, node):
        return node.getState().contains(self.pyatspi.STATE_SHOWING)

    def lookup(self, role, name, within=None, shown=True):
        """A control by its name, or (drop-downs, whose name is their value) by its label; only one
        on the screen unless shown is False (hidden dialogs stay in the tree)."""
        root = within if within is not None else self.application()
        if root is None:
            return None
        for n in walk(root):
            if n.getRoleName() == role and (n.name == name or (role == "combo box" and name in self.labelled_by(n))):
                if not shown or self.showing(n):
                    return n
        return None

    def named(self, root):
        """Every (role, name) under root, drop-downs also under the names of their labels; one walk."""
        found = set()
        for n in walk(root):
            role = n.getRoleName()
            found.add((role, n.name))
            if role == "combo box":
                found.update((role, label) for label in self.labelled_by(n))
        return found

    @staticmethod
    def settled(probe, changing):
        """probe(), or changing when the tree changed under the walk (an object that a closing
        message box took with it answers "No such object path"): the wait then looks again."""
        from gi.repository import GLib
        try:
            return probe()
        except GLib.Error:
            return changing

    def find(self, role, name, within=None, limit=STEP_LIMIT):
        return wait_for(f'{role} "{name}"', lambda: self.settled(lambda: self.lookup(role, name, within), None),
                        limit=limit, every=0.25)

    def gone(self, role, name, limit=STEP_LIMIT):
        wait_for(f'{role} "{name}" to close', lambda: self.settled(lambda: self.lookup(role, name) is None, False),
                 limit=limit, every=0.25)

    def press(self, node):
        node.queryAction().doAction(0)

    def press_in(self, parent, name):
        self.press(self.find("push button", name, within=parent))

    def message(self, text, limit=STEP_LIMIT):
        """The message box (or dialog) that shows text, found by its label."""
        label = self.find("label", text, limit=limit)
        box = label.parent
        while box is not None and box.getRoleName() not in ("alert", "dialog"):
            box = box.parent
        check(box is not None, f'the message "{text}" is not in a dialog')
        return box

    def checked(self, node):
        return node.getState().contains(self.pyatspi.STATE_CHECKED)


def main(run, name, add_options=None, needs_program=True):
    """Runs run(args, folder) in a temporary folder; the command line is --program (unless
    needs_program is False), --screenshots (a folder for pictures of the windows), --keep (where
    the work folder is copied) and what add_options(parser) adds."""
    global _name
    _name = name
    parser = argparse.ArgumentParser()
    if add_options:
        add_options(parser)
    if needs_program:
        parser.add_argument("--program", required=True)
    parser.add_argument("--screenshots", help="a folder for pictures of the windows")
    parser.add_argument("--keep", help="keep the work folder (logs, settings) here")
    args = parser.parse_args()
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=f"velotone-{name}-")
    try:
        run(args, folder)
        log("passed")
        return 0
    except Skip as s:
        if must_have_servers():
            log(f"FAILED: {s}")
            return 1
        log(f"skipped: {s}")
        return SKIP
    except Exception as e:  # any failure: show what the program said
        log(f"FAILED: {e!r}")
        for entry in sorted(os.listdir(folder)):
            if entry.startswith(("program-", "velotone")) and entry.endswith((".err", ".log")):
                with open(os.path.join(folder, entry), errors="replace") as f:
                    tail = f.readlines()[-40:]
                print(f"--- {entry} (last lines)\n" + "".join(tail), flush=True)
        return 1
    finally:
        if args.keep:
            shutil.copytree(folder, args.keep, dirs_exist_ok=True, ignore=shutil.ignore_patterns("*.sock"))
        shutil.rmtree(folder, ignore_errors=True)


def run_as_script(run, name, add_options=None, needs_program=True):
    sys.exit(main(run, name, add_options, needs_program))
