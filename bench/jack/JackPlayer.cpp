// A JACK MIDI player for the memory measurement of bench/memory-live.sh: plays a standard MIDI
// file in real time into a synthesizer's MIDI input port (at the file's tempo, each event at its
// frame inside the period) and samples the synthesizer's resident memory (VmRSS, VmHWM of
// /proc/PID/status) every 100 ms before, during and after the song.
//
// Two figures per sample: VmRSS, and the process's own part of it, VmRSS less RssShmem. Every
// JACK client maps the server's shared memory segment (about 100 MB with jackd's defaults) and
// touches it, so VmRSS counts the server's memory in each client; what a client adds is in the
// anonymous and file-backed pages.
//
//   bench_jack_player SONG.mid --port REGEX [--seconds S] [--watch PID] [--settle S] [--tail S]
//
// --port      the first JACK MIDI input port whose name matches REGEX ("Velotone:midi_in")
// --seconds   plays the first S seconds of the song (default: all of it); at the cut every
//             channel gets sustain off and all notes off, so the song ends as if it had stopped
// --watch     the process whose memory is sampled (default: none, the song is only played)
// --settle    seconds sampled before the first note (default 1): the "start" figure
// --tail      seconds sampled after the last event (default 3): the "end" figure
//
// Prints the samples to stdout as "rss t_s vmrss_kB own_kB" lines and a summary line
//   memory: start A kB, peak B kB (VmHWM C kB), end D kB; own: start E kB, peak F kB, end G kB;
//   shared H kB; N events in S s, X xruns
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "midifile/MidiFile.h"

namespace {

using namespace std::chrono_literals;

struct RTimedMessage {
    uint64_t Frame; // from the start of the song
    std::array<uint8_t, 3> Bytes;
    uint8_t Size;
};

struct TPlayer {
    jack_client_t* Client = nullptr;
    jack_port_t* Out = nullptr;
    std::vector<RTimedMessage> Messages; // fixed before the client is activated

    std::atomic<bool> Start { false }; // set by main: the song begins at the next period
    std::atomic<bool> Done { false }; // set by the process callback after the last message
    std::atomic<uint32_t> Xruns { 0 };
    // Owned by the process callback.
    bool Playing = false;
    uint64_t SongFrame = 0; // frames of the song already played
    size_t Next = 0;
};

int Process(jack_nframes_t Frames, void* Arg)
{
    auto* p = static_cast<TPlayer*>(Arg);
    void* midi = jack_port_get_buffer(p->Out, Frames);
    jack_midi_clear_buffer(midi);
    if (!p->Playing) {
        if (!p->Start.load(std::memory_order_acquire))
            return 0;
        p->Playing = true;
    }
    const uint64_t end = p->SongFrame + Frames;
    while (p->Next < p->Messages.size() && p->Messages[p->Next].Frame < end) {
        const RTimedMessage& m = p->Messages[p->Next];
        const auto offset = jack_nframes_t(m.Frame > p->SongFrame ? m.Frame - p->SongFrame : 0);
        if (jack_midi_event_write(midi, offset, m.Bytes.data(), m.Size) != 0)
            break; // the port's buffer is full: the rest goes out in the next period
        ++p->Next;
    }
    p->SongFrame = end;
    if (p->Next == p->Messages.size())
        p->Done.store(true, std::memory_order_release);
    return 0;
}

int OnXrun(void* Arg)
{
    static_cast<TPlayer*>(Arg)->Xruns.fetch_add(1);
    return 0;
}

// VmRSS, VmHWM and RssShmem of a process in kB, or -1 when it is gone.
struct RMemory {
    long Rss = -1;
    long Hwm = -1;
    long Shmem = 0;
    long Own() const { return Rss < 0 ? -1 : Rss - Shmem; }
};

RMemory ReadMemory(int Pid)
{
    RMemory m;
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            m.Rss = std::atol(line.c_str() + 6);
        else if (line.starts_with("VmHWM:"))
            m.Hwm = std::atol(line.c_str() + 6);
        else if (line.starts_with("RssShmem:"))
            m.Shmem = std::atol(line.c_str() + 9);
    }
    return m;
}

std::vector<RTimedMessage> Schedule(const velotone::TMidiFile& Song, double Seconds, double Rate)
{
    std::vector<RTimedMessage> out;
    double lastMs = 0.0;
    for (const velotone::RMidiFileEvent& e : Song.Events()) {
        if (Seconds > 0.0 && e.TimeMs >= Seconds * 1000.0)
            break;
        const uint8_t kind = e.Status & 0xF0;
        const uint8_t size = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
        out.push_back(
            { uint64_t(std::llround(e.TimeMs * Rate / 1000.0)), { e.Status, e.Data1, e.Data2 }, size });
        lastMs = e.TimeMs;
    }
    if (Seconds > 0.0 && Song.LengthMs() > Seconds * 1000.0) {
        // Cut: the pedal up and every note released, so nothing is left held.
        const auto frame = uint64_t(std::llround(std::max(lastMs, Seconds * 1000.0) * Rate / 1000.0));
        for (uint8_t ch = 0; ch < 16; ++ch) {
            out.push_back({ frame, { uint8_t(0xB0 | ch), 64, 0 }, 3 });
            out.push_back({ frame, { uint8_t(0xB0 | ch), 123, 0 }, 3 });
        }
    }
    return out;
}

} // namespace

int main(int Argc, char** Argv)
{
    std::string song, portPattern = "Velotone:midi_in";
    double seconds = 0.0, settle = 1.0, tail = 3.0;
    int watch = 0;
    for (int i = 1; i < Argc; ++i) {
        const std::string a = Argv[i];
        const bool hasValue = i + 1 < Argc;
        if (a == "--port" && hasValue)
            portPattern = Argv[++i];
        else if (a == "--seconds" && hasValue)
            seconds = std::atof(Argv[++i]);
        else if (a == "--watch" && hasValue)
            watch = std::atoi(Argv[++i]);
        else if (a == "--settle" && hasValue)
            settle = std::atof(Argv[++i]);
        else if (a == "--tail" && hasValue)
            tail = std::atof(Argv[++i]);
        else if (song.empty() && !a.starts_with("--"))
            song = a;
        else {
            std::fprintf(stderr, "bench_jack_player: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (song.empty()) {
        std::fprintf(stderr,
            "usage: bench_jack_player SONG.mid --port REGEX [--seconds S] [--watch PID]"
            " [--settle S] [--tail S]\n");
        return 2;
    }
    velotone::TMidiFile file;
    if (const velotone::TStatus read = file.LoadFromFile(song); !read) {
        std::fprintf(stderr, "bench_jack_player: %s\n", read.Text().c_str());
        return 1;
    }

    TPlayer p;
    jack_status_t status {};
    p.Client = jack_client_open("bench-player", JackNoStartServer, &status);
    if (!p.Client) {
        std::fprintf(stderr, "bench_jack_player: no JACK server (status 0x%x)\n", unsigned(status));
        return 1;
    }
    const jack_nframes_t rate = jack_get_sample_rate(p.Client);
    p.Messages = Schedule(file, seconds, rate);
    p.Out = jack_port_register(p.Client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(p.Client, &Process, &p);
    jack_set_xrun_callback(p.Client, &OnXrun, &p);
    if (!p.Out || jack_activate(p.Client) != 0) {
        std::fprintf(stderr, "bench_jack_player: cannot activate the player client\n");
        jack_client_close(p.Client);
        return 1;
    }
    const char** ports
        = jack_get_ports(p.Client, portPattern.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    const std::string target = ports && ports[0] ? ports[0] : "";
    jack_free(ports);
    if (target.empty() || jack_connect(p.Client, jack_port_name(p.Out), target.c_str()) != 0) {
        std::fprintf(stderr, "bench_jack_player: no MIDI input port matching %s\n", portPattern.c_str());
        jack_client_close(p.Client); // stops the process callback before p goes away
        return 1;
    }
    const double songSeconds = p.Messages.empty() ? 0.0 : double(p.Messages.back().Frame) / rate;
    std::printf("playing %s into %s: %zu events, %.1f s\n", song.c_str(), target.c_str(), p.Messages.size(),
        songSeconds);

    // Sampling every 100 ms: settle, the song, the tail.
    struct RFigures {
        long Peak = -1, Last = -1;
    };
    RFigures rss, own;
    long shared = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto sample = [&] {
        if (watch <= 0)
            return;
        const RMemory m = ReadMemory(watch);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("rss %.1f %ld %ld\n", t, m.Rss, m.Own());
        rss = { std::max(rss.Peak, m.Rss), m.Rss };
        own = { std::max(own.Peak, m.Own()), m.Own() };
        shared = std::max(shared, m.Shmem);
    };
    auto sampleFor = [&](double Seconds) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
             std::chrono::steady_clock::now() < until;) {
            sample();
            std::this_thread::sleep_for(100ms);
        }
    };
    sampleFor(settle);
    const RFigures rssStart = rss, ownStart = own;
    p.Start.store(true, std::memory_order_release);
    while (!p.Done.load(std::memory_order_acquire)) {
        sample();
        std::this_thread::sleep_for(100ms);
    }
    sampleFor(tail);
    const uint32_t xruns = p.Xruns.load();
    jack_deactivate(p.Client);
    jack_client_close(p.Client);
    if (watch > 0) {
        const RMemory m = ReadMemory(watch);
        std::printf(
            "memory: start %ld kB, peak %ld kB (VmHWM %ld kB), end %ld kB; own: start %ld kB, peak %ld kB,"
            " end %ld kB; shared %ld kB; %zu events in %.1f s, %u xruns\n",
            rssStart.Last, rss.Peak, m.Hwm, rss.Last, ownStart.Last, own.Peak, own.Last, shared,
            p.Messages.size(), songSeconds, xruns);
    }
    return 0;
}
