#pragma once
// The thread tags used in the comments of every engine, SoundFont and back-end header, defined
// once here. A function or member is tagged with the threads that may call or touch it; a tag
// list is a contract, so anything a thread outside it does is a bug.
//
//   [main]     the program's main thread: windows, dialogs, settings, engine start and stop.
//   [midi]     the MIDI input callback. It may run on a real-time thread (JACK MIDI), so what
//              it does follows the [render] rules.
//   [render]   the render cycle: the render thread, or the audio host's callback thread in
//              callback mode. Real time: no allocation, no file or console I/O, no message to
//              the user, no lock that another thread may hold while it waits or does I/O.
//   [audio]    an audio back end's own callback thread (JACK's process callback and the
//              like); the [render] rules apply.
//   [loader]   the loader thread: opens SoundFonts and reads sample frames for the threads
//              above, at normal priority.
//   [owner]    the one thread that owns an object with no thread of its own (an offline
//              session, a tool's main function).
//   [any]      any thread, real-time ones included: lock-free, no allocation, no I/O.
//   [stopped]  only while no other thread uses the object (the engine halted, no load running).
//
// A tag followed by "blocking" ([main blocking], [loader blocking]) marks a call that may wait:
// for a file, a lock, another thread or the user. Such a call never runs on a real-time thread.
