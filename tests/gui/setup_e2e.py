# "Options" of the real velotone window, as a person uses it: the engine sleeps while "Setup and
# Options" is open, every control of the dialog and of "Default SoundFont Override" answers to its
# name, OK writes what was changed and the engine plays again, Cancel closes the override table.
# The program plays through the JACK server of the test run.
#
#   python3 setup_e2e.py --program build/dev/bin/velotone [--screenshots DIR] [--keep DIR]
#
# Exit status: 0 passed, 1 failed, 77 skipped (see e2e_desktop.py).

import datetime
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_desktop import (START_LIMIT, Desktop, Program, Window, check, general_midi_soundfont,  # noqa: E402
                         run_as_script, wait_for)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "dialogs"))
from dialog_controls import OVERRIDE_CONTROLS, SETUP_CONTROLS  # noqa: E402
from window_e2e import Ears  # noqa: E402

PLAYING = "Velotone (V. 1.030) - Playing"
SLEEPING = "Velotone (V. 1.030) - Sleeping"


def settings_text(soundfont):
    # This version ran before and checked for updates today; it plays through JACK.
    return ("[Options]\nStart up=0\nUse ASIO=1\nASIOOutputPort=0\nTurn off overlapping notes=1\n"
            f"[Files]\nDefault SoundFont={soundfont}\nCurrent version=1.030\n"
            f"Last version check={datetime.date.today().isoformat()}\n")


def missing_controls(window, dialog, controls):
    named = window.named(dialog)
    return [f"{role} '{name}'" for role, name in controls if (role, name) not in named]


def run(args, folder):
    soundfont = general_midi_soundfont()
    ears = Ears()  # skips without a JACK server
    desktop = Desktop(folder)
    program = None
    shots = args.screenshots

    try:
        desktop.start()
        program = Program(desktop, args.program, folder)
        program.write_settings(settings_text(soundfont))
        program.start()
        window = Window()
        frame = window.find("frame", SLEEPING, limit=START_LIMIT)
        window.press_in(frame, "Play")
        window.find("frame", PLAYING)

        # "Options" stops the engine while the dialog is open.
        window.press_in(frame, "Options")
        setup = window.find("dialog", "Setup and Options")
        window.find("frame", SLEEPING)
        missing = missing_controls(window, setup, SETUP_CONTROLS)
        check(not missing, "not found by name in Setup and Options: " + ", ".join(missing))
        desktop.screenshot(shots and os.path.join(shots, "setup.png"))

        # "Test" plays its tone through the JACK outputs the engine uses.
        ours = wait_for("the program's JACK outputs",
                        lambda: sorted(p for p in ears.ports(is_audio=True, is_output=True) if p.startswith("Velotone:")))
        check(len(ours) == 2, f"the program's JACK outputs: {ours}")
        ears.client.connect(ours[0], ears.left)
        ears.client.connect(ours[1], ears.right)
        ears.listening = True
        window.press_in(setup, "Test")
        wait_for("the test tone on both JACK outputs", lambda: ears.peak[0] > 0.05 and ears.peak[1] > 0.05)
        ears.listening = False

        # The override table from the dialog's button; Cancel closes it.
        window.press_in(setup, "SoundFont Overrides")
        overrides = window.find("dialog", "Default SoundFont Override")
        missing = missing_controls(window, overrides, OVERRIDE_CONTROLS)
        check(not missing, "not found by name in Default SoundFont Override: " + ", ".join(missing))
        table = window.find("table", "Default SoundFont Override table", within=overrides).queryTable()
        check(table.nRows == 144, f"the override table has {table.nRows} rows, not 144")
        first = table.getAccessibleAt(0, 0)
        check(first is not None and first.name == "000=Acoustic Grand",
              "the first row is " + (repr(first.name) if first else "missing"))
        desktop.screenshot(shots and os.path.join(shots, "overrides.png"))
        window.press_in(overrides, "Cancel")
        window.gone("dialog", "Default SoundFont Override")
        window.find("dialog", "Setup and Options")

        # A change and OK: the key is written and the engine plays again.
        overlapping = window.find("check box", "Turn off overlapping notes", within=setup)
        check(window.checked(overlapping), "overlapping notes are turned off as stored")
        window.press(overlapping)
        wait_for("the box to clear", lambda: not window.checked(overlapping))
        window.press_in(setup, "OK")
        window.gone("dialog", "Setup and Options")
        window.find("frame", PLAYING)
        check(program.settings().get("Options", "Turn off overlapping notes") == "0",
              '"Turn off overlapping notes" was not written')

        # EXIT ends the program; the dialog's change holds.
        window.press_in(frame, "EXIT")
        code = program.wait()
        check(code == 0, f"exit status {code} after EXIT")
        check(program.settings().get("Options", "Turn off overlapping notes") == "0",
              '"Turn off overlapping notes" changed at exit')
    finally:
        if program is not None:
            program.kill()
        ears.close()
        desktop.stop()


if __name__ == "__main__":
    run_as_script(run, "setup_e2e")
