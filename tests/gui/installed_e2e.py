# The installed program on a musician's first start: `cmake --install --prefix ~/.local` into a
# fresh home, the installed velotone started on a virtual X display with a JACK server of the
# test's own (dummy driver, 256 frames a period) and no settings file. The test answers the
# first-run forms through the accessibility bus ("Yes" to the autostart question), opens
# "Setup and Options" and presses OK, and checks what a musician meets on the way: the window
# title names this program throughout, the first start chose the callback output on JACK, a
# note-on reaches our outputs within one period and one block, the status bar names our MIDI
# input, a keyboard that appears later is connected to it, and the settings file in
# ~/.config/Orvalis keeps "Start up=1".
#
#   python3 installed_e2e.py --build build/dev [--screenshots DIR] [--keep DIR]
#
# Exit status: 0 passed, 1 failed, 77 skipped (see e2e_desktop.py).

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_desktop import (START_LIMIT, Desktop, PrivateJack, Program, Skip, Window,  # noqa: E402
                         check, general_midi_soundfont, log, run_as_script, wait_for)
from window_e2e import MIDI_HINT, QUESTION, TITLE_PLAYING, Ears  # noqa: E402

PERIOD = 256
AUDIBLE = 1e-3  # -60 dBFS
FOREIGN_NAME = "Tamsel"
OWN_TITLE = "Velotone (V. 1.030) - "


class TimedEars(Ears):
    """Ears that also note, in the server's frames, when a note-on left and when the first
    audible sample came back."""

    def __init__(self):
        self.sent_at = None
        self.heard_at = None
        self.last_loud = None  # the last period with an audible sample
        self.now = 0
        super().__init__()

    def process(self, frames):
        now = self.client.last_frame_time
        with self.lock:
            if self.pending and self.sent_at is None and self.pending[0][0] & 0xF0 == 0x90:
                self.sent_at = now  # written at the period's first frame
        super().process(frames)
        self.now = now
        for port in (self.left, self.right):
            samples = memoryview(port.get_buffer()).cast("f")
            loud = next((i for i, v in enumerate(samples) if abs(v) > AUDIBLE), None)
            if loud is None:
                continue
            self.last_loud = now
            if self.sent_at is not None:
                self.heard_at = now + loud if self.heard_at is None else min(self.heard_at, now + loud)


def install(build, prefix, folder):
    if not shutil.which("cmake"):
        raise Skip("cmake is not on the path")
    with open(os.path.join(folder, "install.log"), "w") as out:
        done = subprocess.run(["cmake", "--install", build, "--prefix", prefix], stdout=out,
                              stderr=subprocess.STDOUT)
    with open(os.path.join(folder, "install.log")) as f:
        check(done.returncode == 0, "cmake --install failed (is the whole build there?):\n" + f.read()[-2000:])
    binary = os.path.join(prefix, "bin", "velotone")
    check(os.access(binary, os.X_OK), f"no program installed at {binary}")
    return binary


def no_foreign_name(window, step):
    """The product name of every window and message on the screen is ours."""
    for role, name in window.named(window.application()):
        check(FOREIGN_NAME not in name, f'{step}: a {role} shows "{name}"')


def run(args, folder):
    soundfont = general_midi_soundfont()
    jack_server = PrivateJack(folder, period=PERIOD)
    desktop = Desktop(folder)
    ears = keyboard = program = None
    try:
        jack_server.start()
        ears = TimedEars()
        desktop.start()
        desktop.env["JACK_DEFAULT_SERVER"] = jack_server.name
        home = Program.home_in(folder)
        binary = install(args.build, os.path.join(home, ".local"), folder)
        program = Program(desktop, binary, folder, installed=True)
        check(not os.path.exists(program.ini_path), "the fresh home has a settings file")
        midi_before = ears.ports(is_midi=True, is_input=True)
        program.start("--soundfont", soundfont)  # no --jack: the first start chooses
        window = Window()

        # The first-run hints over the window, before the engine has ever started.
        hints = window.find("dialog", "Hints", limit=START_LIMIT)
        # The window waits, not yet shown, behind the hints; its title is already ours.
        check(window.lookup("frame", OWN_TITLE + "Sleeping", shown=False) is not None,
              f'no window titled "{OWN_TITLE}Sleeping" behind the hints')
        no_foreign_name(window, "first start")
        window.press_in(hints, "OK")
        question = window.message(QUESTION)
        no_foreign_name(window, "the autostart question")
        window.press_in(question, "Yes")
        frame = window.find("frame", TITLE_PLAYING)
        no_foreign_name(window, "playing")
        window.find("label", MIDI_HINT, within=frame)  # the status bar
        if args.screenshots:
            desktop.screenshot(os.path.join(args.screenshots, "installed-first-start.png"))

        # The callback output on JACK, chosen by the first start and written down.
        opened = wait_for("the callback output on JACK in the log",
                          lambda: "First start: callback output JACK" in program.log_text() and re.search(
                              r"JACK output: 44100 Hz, (\d+) frames per period, (\d+) engine frames",
                              program.log_text()))
        period, block = int(opened.group(1)), int(opened.group(2))
        check(period == PERIOD, f"the program plays {period} frames a period, the server {PERIOD}")
        check(program.settings().get("Options", "Use ASIO", fallback="") == "1",
              "the first start did not store the callback output")

        # A note-on into our MIDI input sounds on our outputs within one period (the test's client
        # and ours feed each other, so one of them hears the other a period late) and one block.
        midi = sorted(wait_for("the program's MIDI input",
                               lambda: ears.ports(is_midi=True, is_input=True) - midi_before))
        check(midi == ["Velotone:midi_in"], f"MIDI inputs: {midi}")
        ears.client.connect("Velotone:out_left", ears.left)
        ears.client.connect("Velotone:out_right", ears.right)
        ears.client.connect(ears.keys, "Velotone:midi_in")
        time.sleep(0.3)
        ears.listening = True
        # A first note may wait for its samples (the loader reads them at start, slowly under the
        # sanitizers): it is played once before the note that is timed.
        ears.send(0x90, 60, 100)
        wait_for("the first note on our outputs", lambda: ears.heard_at is not None)
        ears.send(0x80, 60, 0)
        wait_for("silence after the first note",
                 lambda: ears.last_loud is not None and ears.now - ears.last_loud > 44100 // 5)
        with ears.lock:
            ears.sent_at = ears.heard_at = None
        ears.send(0x90, 60, 100)
        wait_for("the note on our outputs", lambda: ears.heard_at is not None)
        delay = ears.heard_at - ears.sent_at
        log(f"note-on to sound: {delay} frames ({delay * 1000.0 / 44100:.1f} ms); period {period}, block {block}")
        check(0 <= delay <= period + block,
              f"the note sounded {delay} frames after it was sent (at most {period + block})")
        ears.send(0x80, 60, 0)

        # A keyboard plugged in while playing: a client with a physical MIDI output.
        import jack
        keyboard = jack.Client("velotone-test-keyboard", no_start_server=True)
        keys = keyboard.midi_outports.register("capture_1", is_physical=True)
        keyboard.activate()
        wait_for("the keyboard connected to Velotone:midi_in",
                 lambda: [p.name for p in keyboard.get_all_connections(keys)] == ["Velotone:midi_in"])

        # "Setup and Options" shows the answer, and OK keeps it.
        window.press_in(frame, "Options")
        setup = window.find("dialog", "Setup and Options")
        no_foreign_name(window, "Setup and Options")
        check(window.checked(window.find("check box", "Start engine at program startup", within=setup)),
              "the dialog shows autostart off after the answer Yes")
        window.press_in(setup, "OK")
        window.gone("dialog", "Setup and Options")
        window.find("frame", TITLE_PLAYING)
        no_foreign_name(window, "after OK")

        code = program.terminate()
        check(code == 0, f"exit status {code} after SIGTERM")
        config = os.path.join(home, ".config", "Orvalis", "Velotone.ini")
        check(program.ini_path == config, f"the settings file is {program.ini_path}, not {config}")
        check(not os.path.exists(os.path.join(home, ".local", "bin", "Velotone.ini")),
              "a settings file next to the installed program")
        check(program.settings().get("Options", "Start up") == "1", "OK in the dialog lost the autostart answer")
    finally:
        if program is not None:
            program.kill()
        if keyboard is not None:
            keyboard.deactivate()
            keyboard.close()
        if ears is not None:
            ears.close()
        desktop.stop()
        jack_server.stop()


def add_options(parser):
    parser.add_argument("--build", required=True, help="the build folder to install from")


if __name__ == "__main__":
    run_as_script(run, "installed_e2e", add_options, needs_program=False)
