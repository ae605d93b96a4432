# The real velotone window as a person meets it on a first start: on a virtual X display with
# its own session and accessibility buses, with a fresh home and the JACK server of the test run.
# The test answers the first-run forms through the accessibility bus, finds the window playing,
# plays a note into the program's JACK MIDI port and hears it on the program's JACK outputs while
# the note shows in the channel grid, then ends the program with SIGTERM and reads the settings
# file it wrote.
#
#   python3 window_e2e.py --program build/dev/bin/velotone [--screenshots DIR] [--keep DIR]
#
# Exit status: 0 passed, 1 failed, 77 skipped (see e2e_desktop.py).

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_desktop import (START_LIMIT, Desktop, Program, Window, check, general_midi_soundfont,  # noqa: E402
                         jack_client, log, run_as_script, wait_for)

TITLE_PLAYING = "Velotone (V. 1.030) - Playing"
MIDI_HINT = "MIDI input: connect your keyboard to Velotone:midi_in (JACK)"
QUESTION = "Do you want to start the engine now and switch on autostart?"


class Ears:
    """A JACK client: one MIDI output playing notes, two audio inputs keeping the peak heard."""

    def __init__(self):
        self.client = jack_client("velotone-window-test")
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


def run(args, folder):
    soundfont = general_midi_soundfont()
    ears = Ears()
    desktop = Desktop(folder)
    program = None
    try:
        desktop.start()
        program = Program(desktop, args.program, folder)
        audio_before = ears.ports(is_audio=True, is_output=True)
        midi_before = ears.ports(is_midi=True, is_input=True)
        program.start("--jack", "--soundfont", soundfont)
        window = Window()

        # The first-run hints, then the question; a first install has no "new options" to show.
        hints = window.find("dialog", "Hints", limit=START_LIMIT)
        window.find("label", "Look for this icon in the panel's notification area:")
        window.find("label", MIDI_HINT, within=hints)  # a first start plays from our own input
        if args.screenshots:
            desktop.screenshot(os.path.join(args.screenshots, "hints.png"))
        window.press_in(hints, "OK")
        window.press_in(window.message(QUESTION), "Yes")
        check(window.lookup("dialog", "Velotone - New options in this version", shown=False) is None,
              "a first install shows the new options")

        frame = window.find("frame", TITLE_PLAYING)
        grid = window.find("table", "Tracks list")
        table = grid.queryTable()
        check(table.nRows == 16, f"the grid has {table.nRows} rows")
        channels = [table.getAccessibleAt(r, 0).name for r in range(16)]
        check(channels == [f"{n:02d}" for n in range(1, 17)], f"channel column: {channels}")
        window.find("push button", "Sleep")
        window.find("label", MIDI_HINT)  # the status bar
        # The two "Reset" buttons are told apart by name; the tool bar answers to Alt and a letter.
        window.find("push button", "Reset reverb", within=frame)
        window.find("push button", "Reset controllers", within=frame)
        for name in ("Hide", "Options", "Sleep", "EXIT"):
            keys = window.find("push button", name, within=frame).queryAction().getKeyBinding(0)
            check(bool(keys), f'the tool bar button "{name}" has no key')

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
        if args.screenshots:
            time.sleep(0.6)  # a level update or two
            desktop.screenshot(os.path.join(args.screenshots, "window.png"))
        ears.send(0x80, 60, 0)

        # "Setup and Options" shows the answer, and OK keeps it.
        window.press_in(frame, "Options")
        setup = window.find("dialog", "Setup and Options")
        startup = window.find("check box", "Start engine at program startup", within=setup)
        check(window.checked(startup), "the dialog shows autostart off after the answer Yes")
        window.press_in(setup, "OK")
        window.gone("dialog", "Setup and Options")
        window.find("frame", TITLE_PLAYING)
        check(program.settings().get("Options", "Start up") == "1", "OK in the dialog lost the autostart answer")

        # SIGTERM acts as Exit: the engine stops, the settings are written, the status is 0.
        code = program.terminate()
        check(code == 0, f"exit status {code} after SIGTERM")
        check(program.ini_path == os.path.join(program.home, ".config", "Orvalis", "Velotone.ini")
              and not os.path.exists(program.portable_ini_path), "the settings file is in ~/.config/Orvalis")
        ini = program.settings()
        for section, key in (("Options", "Form left"), ("Options", "Form top"), ("Options", "LVolLevel"),
                             ("Options", "RVolLevel"), ("Options", "Num buffers"), ("Reveeerb", "State"),
                             ("Reveeerb", "Room size"), ("Reveeerb", "Room width"), ("Reveeerb", "Amount")):
            check(ini.has_option(section, key), f'the settings file has no "{key}" in [{section}]')
        check(int(ini.get("Options", "Form left")) >= 0, "a window position")
        check(ini.get("Options", "Start up") == "1", "autostart was switched on")
        check(ini.get("Files", "Current version") == "1.030", "the version is stored")
        check(not ini.has_option("Files", "Default SoundFont"), "--soundfont is for one run only")
    finally:
        if program is not None:
            program.kill()
        ears.close()
        desktop.stop()


if __name__ == "__main__":
    run_as_script(run, "window_e2e")
