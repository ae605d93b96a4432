# The real velotone window as a person meets it on a first start: on a virtual X display with
# its own session and accessibility buses, with a fresh home and the JACK server of the test run.
# The test answers the first-run forms through the accessibility bus, finds the window playing,
# plays a note into the program's JACK MIDI port and hears it on the program's JACK outputs while
# the note shows in the channel grid, then ends the program with SIGTERM and reads the settings
# file it wrote.
#
#   python3 window_e2e.py --program build/dev/bin/velotone [--screenshot shot.png] [--keep DIR]
#
# Exit status: 0 passed, 1 failed, 77 skipped (no JACK server, display server or accessibility
# tools; a skip becomes a failure when CI=true or VELOTONE_EXPECT_JACK=1 says they must be there).

import argparse
import configparser
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
START_LIMIT = 90  # seconds; sanitizer builds start slowly
STEP_LIMIT = 30
TITLE_PLAYING = "Velotone (V. 1.030) - Playing"
QUESTION = "Do you want to start the engine now and switch on autostart?"
SOUNDFONTS = [
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
]


class Skip(Exception):
    pass


def must_have_servers():
    return os.environ.get("CI") == "true" or os.environ.get("VELOTONE_EXPECT_JACK") == "1"


def log(text):
    print(f"window_e2e: {text}", flush=True)


def wait_for(what, check, limit=STEP_LIMIT, every=0.1):
    end = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(every)


class Desktop:
    """Xvfb, a session bus and the accessibility bus, started for this test and stopped after it."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self.env = dict(os.environ)

    def start(self):
        for tool in ("Xvfb", "dbus-launch"):
            if not shutil.which(tool):
                raise Skip(f"{tool} is not installed")
        launcher = "/usr/libexec/at-spi-bus-launcher"
        if not os.path.exists(launcher):
            raise Skip("at-spi2-core is not installed")
        # Xvfb picks a free display and writes its number to the pipe.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.folder, "xvfb.log"), "w"))
        self.processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            display = pipe.readline().strip()
        if not display:
            raise AssertionError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display
        wait_for(f"display :{display} to take clients", lambda: self.accepts(display))
        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=self.env, capture_output=True, text=True, check=True)
        for line in out.stdout.splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                value = value.rstrip(";").strip("'")
                if key == "DBUS_SESSION_BUS_ADDRESS":
                    self.env[key] = value
                elif key == "DBUS_SESSION_BUS_PID":
                    self.bus_pid = int(value)
        atspi = subprocess.Popen([launcher, "--launch-immediately"], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.folder, "atspi.log"), "w"))
        self.processes.append(atspi)
        self.env["QT_ACCESSIBILITY"] = "1"
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        # pyatspi finds the buses through these.
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]

    @staticmethod
    def accepts(display):
        import socket
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(f"/tmp/.X11-unix/X{display}")
                return True
            except OSError:
                return False

    def screenshot(self, path):
        if shutil.which("import"):
            subprocess.run(["import", "-window", "root", path], env=self.env, check=False)

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        if getattr(self, "bus_pid", None):
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


class Ears:
    """A JACK client: one MIDI output playing notes, two audio inputs keeping the peak heard."""

    def __init__(self, jack):
        self.jack = jack
        self.client = jack.Client("velotone-window-test", no_start_server=True)
        self.keys = self.client.midi_outports.register("keys")
        self.left = self.client.inports.register("left")
        self.right = self.client.inports.register("right")
        self.pending = []
        self.lock = threading.Lock()
        self.peak = [0.0, 0.0]
        self.listening = False
        self.client.set_process_callback(self.process)
        self.client.activate()

    def process(self, frames):
        self.keys.clear_buffer()
        with self.lock:
            messages, self.pending = self.pending, []
        for m in messages:
            self.keys.write_midi_event(0, m)
        if self.listening:
            for ear, port in enumerate((self.left, self.right)):
                samples = memoryview(port.get_buffer()).cast("f")  # no numpy needed
                if len(samples):
                    self.peak[ear] = max(self.peak[ear], max(samples), -min(samples))

    def send(self, *message):
        with self.lock:
            self.pending.append(bytes(message))

    def ports(self, **kinds):
        return {p.name for p in self.client.get_ports(**kinds)}

    def close(self):
        self.client.deactivate()
        self.client.close()


def accessibility():
    """pyatspi, imported only once the buses of the test's display are in the environment."""
    import pyatspi
    return pyatspi


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


class Window:
    """The program as the accessibility bus shows it."""

    def __init__(self, pyatspi):
        self.pyatspi = pyatspi
        self.app = None

    def application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == "Velotone":
                return a
        return None

    def find(self, role, name, limit=STEP_LIMIT):
        def look():
            app = self.application()
            if app is None:
                return None
            for n in walk(app):
                if n.getRoleName() == role and n.name == name:
                    return n
            return None

        return wait_for(f'{role} "{name}"', look, limit=limit, every=0.25)

    def press(self, node):
        node.queryAction().doAction(0)

    def button_in(self, parent, name):
        return next(n for n in walk(parent) if n.getRoleName() == "push button" and n.name == name)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def read_ini(path):
    ini = configparser.ConfigParser(strict=False, interpolation=None)
    ini.optionxform = str.lower
    with open(path, encoding="utf-8") as f:
        ini.read_file(f)
    return ini


def run(args, folder):
    import importlib.util
    for module, package in (("pyatspi", "python3-pyatspi"), ("jack", "python3-jack-client")):
        if importlib.util.find_spec(module) is None:
            raise Skip(f"{package} is not installed")
    import jack
    soundfont = next((f for f in SOUNDFONTS if os.path.exists(f)), None)
    if soundfont is None:
        raise Skip("no General MIDI SoundFont in /usr/share/sounds/sf2 (fluid-soundfont-gm)")
    try:
        ears = Ears(jack)
    except jack.JackError as e:
        raise Skip(f"no JACK server answers ({e}); scripts/audio-servers.sh starts one with the dummy driver")

    desktop = Desktop(folder)
    program = None
    try:
        desktop.start()
        # A fresh home, and the program in a folder of its own: the settings file is created there.
        home = os.path.join(folder, "home")
        os.makedirs(home)
        program_dir = os.path.join(folder, "program")
        os.makedirs(program_dir)
        binary = os.path.join(program_dir, "velotone")
        shutil.copy2(args.program, binary)
        env = dict(desktop.env)
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_RUNTIME_DIR": folder, "VELOTONE_LOG": os.path.join(folder, "velotone.log")})
        env.pop("QT_QPA_PLATFORM", None)
        audio_before = ears.ports(is_audio=True, is_output=True)
        midi_before = ears.ports(is_midi=True, is_input=True)

        log(f"starting {binary} --jack --soundfont {soundfont} on display {env['DISPLAY']}")
        program = subprocess.Popen([binary, "--jack", "--soundfont", soundfont], env=env,
                                   stdout=open(os.path.join(folder, "program.out"), "w"),
                                   stderr=open(os.path.join(folder, "program.err"), "w"))
        window = Window(accessibility())

        # The first-run forms, one after the other, then the question.
        hints = window.find("dialog", "Hints", limit=START_LIMIT)
        window.find("label", "Look for this icon in the panel's notification area:")
        window.press(window.button_in(hints, "OK"))
        news = window.find("dialog", "Velotone - New options in this version")
        window.press(window.button_in(news, "OK"))
        question = window.find("label", QUESTION)
        alert = question.parent
        while alert is not None and alert.getRoleName() not in ("alert", "dialog"):
            alert = alert.parent
        check(alert is not None, "the autostart question has no dialog")
        window.press(window.button_in(alert, "Yes"))

        frame = window.find("frame", TITLE_PLAYING)
        grid = window.find("table", "Tracks list")
        table = grid.queryTable()
        check(table.nRows == 16, f"the grid has {table.nRows} rows")
        channels = [table.getAccessibleAt(r, 0).name for r in range(16)]
        check(channels == [f"{n:02d}" for n in range(1, 17)], f"channel column: {channels}")
        window.find("push button", "Sleep")

        # Our JACK ports: the program's MIDI input and its two outputs.
        audio = sorted(wait_for("the program's audio outputs",
                                lambda: len(ears.ports(is_audio=True, is_output=True) - audio_before) >= 2
                                and ears.ports(is_audio=True, is_output=True) - audio_before))
        midi = sorted(wait_for("the program's MIDI input",
                               lambda: ears.ports(is_midi=True, is_input=True) - midi_before))
        check(len(audio) == 2 and len(midi) == 1, f"ports: audio {audio}, MIDI {midi}")
        ears.client.connect(audio[0], ears.left)
        ears.client.connect(audio[1], ears.right)
        ears.client.connect(ears.keys, midi[0])

        time.sleep(0.3)
        ears.listening = True
        ears.send(0x90, 60, 100)
        wait_for("sound on both outputs", lambda: ears.peak[0] > 0.01 and ears.peak[1] > 0.01)
        activity = wait_for("the note in the Act column of channel 01",
                            lambda: table.getAccessibleAt(0, 1).name not in ("", "0") and table.getAccessibleAt(0, 1).name)
        check(activity.isdigit(), f"Act of channel 01 shows {activity!r}")
        log(f"heard peaks {ears.peak[0]:.3f} / {ears.peak[1]:.3f}; Act of channel 01 shows {activity}")
        if args.screenshot:
            time.sleep(0.6)  # a level update or two
            desktop.screenshot(args.screenshot)
        ears.send(0x80, 60, 0)

        # SIGTERM acts as Exit: the engine stops, the settings are written, the status is 0.
        program.send_signal(signal.SIGTERM)
        code = program.wait(STEP_LIMIT)
        check(code == 0, f"exit status {code} after SIGTERM")
        program = None
        ini = read_ini(os.path.join(program_dir, "Velotone.ini"))
        for section, key in (("Options", "Form left"), ("Options", "Form top"), ("Options", "LVolLevel"),
                             ("Options", "RVolLevel"), ("Options", "Num buffers"), ("Reveeerb", "State"),
                             ("Reveeerb", "Room size"), ("Reveeerb", "Room width"), ("Reveeerb", "Amount")):
            check(ini.has_option(section, key), f'the settings file has no "{key}" in [{section}]')
        check(int(ini.get("Options", "Form left")) >= 0, "a window position")
        check(ini.get("Options", "Start up") == "1", "autostart was switched on")
        check(ini.get("Files", "Current version") == "1.030", "the version is stored")
        check(not ini.has_option("Files", "Default SoundFont"), "--soundfont is for one run only")
        del frame
        log("passed")
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        ears.close()
        desktop.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--keep", help="keep the work folder (logs, settings) here")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="velotone-window-")
    try:
        run(args, folder)
        return 0
    except Skip as s:
        if must_have_servers():
            log(f"FAILED: {s}")
            return 1
        log(f"skipped: {s}")
        return SKIP
    except Exception as e:  # any failure: show what the program said
        log(f"FAILED: {e!r}")
        for name in ("program.err", "velotone.log"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    tail = f.readlines()[-40:]
                print(f"--- {name} (last lines)\n" + "".join(tail), flush=True)
        return 1
    finally:
        if args.keep:
            shutil.copytree(folder, args.keep, dirs_exist_ok=True)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
