// The JACK probe of bench/jack-128.sh: plays keys into the program's MIDI input and listens to its
// left output, as two JACK clients (keys -> program -> ear, so the graph has no feedback loop and
// all three run in the same period). It measures the time from a note-on written at a known
// frame to the first non-silent output frame, then holds many voices for a while and counts the
// server's xruns.
//
//   bench_jack_probe --write-soundfont FILE   writes the probe's SoundFont: one mono looped
//                                             square wave over the whole keyboard with its
//                                             low-pass filter on, so a note is exactly one voice
//   bench_jack_probe [--voices N] [--hold SECONDS] [--trials N]
//                    [--program-midi PORT] [--program-audio PORT]
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/Sf2Builder.h"

namespace {

using namespace std::chrono_literals;

constexpr float SilenceLevel = 1e-5f; // -100 dB: the reverb tail counts as silence below it

struct TProbe {
    jack_client_t* Keys = nullptr;
    jack_client_t* Ear = nullptr;
    jack_port_t* MidiOut = nullptr;
    jack_port_t* In = nullptr;

    // Keys: messages to write at the start of the next period (written by main, taken by [keys]).
    static constexpr int MaxPending = 64;
    std::atomic<int> PendingCount { 0 };
    std::array<std::array<uint8_t, 3>, MaxPending> Pending {};
    std::atomic<bool> PendingReady { false };
    std::atomic<jack_nframes_t> SentAt { 0 }; // frame time of the last batch written
    std::atomic<bool> Sent { false };

    // Ear: armed by main after a note-on; records the first frame above silence.
    std::atomic<bool> Armed { false };
    std::atomic<bool> Heard { false };
    std::atomic<jack_nframes_t> HeardAt { 0 };
    std::atomic<float> PeakThisPeriod { 0.0f };
    std::atomic<uint32_t> QuietPeriods { 0 }; // consecutive periods below SilenceLevel
    std::atomic<uint32_t> Xruns { 0 };
};

int KeysProcess(jack_nframes_t Frames, void* Arg)
{
    auto* p = static_cast<TProbe*>(Arg);
    void* midi = jack_port_get_buffer(p->MidiOut, Frames);
    jack_midi_clear_buffer(midi);
    if (p->PendingReady.load(std::memory_order_acquire)) {
        const int n = p->PendingCount.load();
        for (int i = 0; i < n; ++i)
            jack_midi_event_write(midi, 0, p->Pending[size_t(i)].data(), 3);
        p->SentAt.store(jack_last_frame_time(p->Keys));
        p->PendingReady.store(false, std::memory_order_release);
        p->Sent.store(true, std::memory_order_release);
    }
    return 0;
}

int EarProcess(jack_nframes_t Frames, void* Arg)
{
    auto* p = static_cast<TProbe*>(Arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(p->In, Frames));
    float peak = 0.0f;
    int first = -1;
    for (jack_nframes_t i = 0; i < Frames; ++i) {
        const float a = std::fabs(in[i]);
        peak = std::max(peak, a);
        if (first < 0 && a > SilenceLevel)
            first = int(i);
    }
    if (p->Armed.load(std::memory_order_acquire) && first >= 0 && !p->Heard.load()) {
        p->HeardAt.store(jack_last_frame_time(p->Ear) + jack_nframes_t(first));
        p->Heard.store(true, std::memory_order_release);
    }
    p->PeakThisPeriod.store(peak);
    p->QuietPeriods.store(peak <= SilenceLevel ? p->QuietPeriods.load() + 1 : 0);
    return 0;
}

int OnXrun(void* Arg)
{
    static_cast<TProbe*>(Arg)->Xruns.fetch_add(1);
    return 0;
}

// Hands a batch of messages to the keys client and waits until it has written them.
jack_nframes_t Send(TProbe& P, const std::vector<std::array<uint8_t, 3>>& Messages)
{
    P.PendingCount = int(std::min<size_t>(Messages.size(), TProbe::MaxPending));
    for (int i = 0; i < P.PendingCount; ++i)
        P.Pending[size_t(i)] = Messages[size_t(i)];
    P.Sent = false;
    P.PendingReady.store(true, std::memory_order_release);
    while (!P.Sent.load(std::memory_order_acquire))
        std::this_thread::sleep_for(1ms);
    return P.SentAt.load();
}

bool WaitForSilence(TProbe& P, uint32_t Periods, std::chrono::seconds Limit)
{
    const auto until = std::chrono::steady_clock::now() + Limit;
    while (P.QuietPeriods.load() < Periods)
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(5ms);
    return true;
}

int WriteSoundFont(const char* Path)
{
    using velotone::test::TSf2Builder;
    using velotone::test::TSf2Gen;
    std::vector<int16_t> square(2000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 50) % 2 == 0 ? 12000 : -12000; // loud from the first frame
    TSf2Builder b;
    const int s = b.AddSample({ "square", square, 100, 1900 });
    const int inst = b.AddInstrument(
        { "held", { { { TSf2Gen::Set(8, 9600), TSf2Gen::Set(54, 1), TSf2Gen::Sample(s) } } } });
    b.AddPreset({ "Held", 0, 0, { { { TSf2Gen::Inst(inst) } } } });
    b.WriteTo(Path);
    return 0;
}

} // namespace

int main(int Argc, char** Argv)
{
    int voices = 300, hold = 60, trials = 20;
    std::string programMidi = "Velotone:midi_in", programAudio = "Velotone:out_left";
    for (int i = 1; i < Argc; ++i) {
        const std::string a = Argv[i];
        const char* v = i + 1 < Argc ? Argv[i + 1] : nullptr;
        if (a == "--write-soundfont" && v)
            return WriteSoundFont(v);
        if (a == "--voices" && v)
            voices = std::atoi(Argv[++i]);
        else if (a == "--hold" && v)
            hold = std::atoi(Argv[++i]);
        else if (a == "--trials" && v)
            trials = std::atoi(Argv[++i]);
        else if (a == "--program-midi" && v)
            programMidi = Argv[++i];
        else if (a == "--program-audio" && v)
            programAudio = Argv[++i];
        else {
            std::fprintf(stderr, "bench_jack_probe: unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    TProbe p;
    jack_status_t status {};
    p.Keys = jack_client_open("perf2-probe-keys", JackNoStartServer, &status);
    p.Ear = jack_client_open("perf2-probe-ear", JackNoStartServer, &status);
    // On an early return the clients close first: their callbacks must not outlive p.
    auto fail = [&p] {
        for (jack_client_t* c : { p.Keys, p.Ear })
            if (c)
                jack_client_close(c);
        return 1;
    };
    if (!p.Keys || !p.Ear) {
        std::fprintf(stderr, "bench_jack_probe: no JACK server (status 0x%x)\n", unsigned(status));
        return fail();
    }
    p.MidiOut = jack_port_register(p.Keys, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    p.In = jack_port_register(p.Ear, "ear", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(p.Keys, &KeysProcess, &p);
    jack_set_process_callback(p.Ear, &EarProcess, &p);
    jack_set_xrun_callback(p.Ear, &OnXrun, &p);
    if (!p.MidiOut || !p.In || jack_activate(p.Keys) != 0 || jack_activate(p.Ear) != 0) {
        std::fprintf(stderr, "bench_jack_probe: cannot activate the probe clients\n");
        return fail();
    }
    if (jack_connect(p.Keys, jack_port_name(p.MidiOut), programMidi.c_str()) != 0
        || jack_connect(p.Ear, programAudio.c_str(), jack_port_name(p.In)) != 0) {
        std::fprintf(stderr, "bench_jack_probe: cannot connect to %s / %s\n", programMidi.c_str(),
            programAudio.c_str());
        return fail();
    }
    const jack_nframes_t rate = jack_get_sample_rate(p.Ear);
    const jack_nframes_t period = jack_get_buffer_size(p.Ear);
    std::printf("server: %u Hz, %u frames a period (%.2f ms)\n", rate, period, 1000.0 * period / rate);
    std::this_thread::sleep_for(500ms); // the connections settle

    // 1. Latency: a note-on at a known frame, the first frame above silence on the left output.
    std::vector<long> latencies;
    for (int t = 0; t < trials; ++t) {
        if (!WaitForSilence(p, rate / period / 5, 20s)) { // 200 ms of silence
            std::printf("trial %d: the output did not fall silent; skipped\n", t);
            continue;
        }
        p.Heard = false;
        p.Armed.store(true, std::memory_order_release);
        const jack_nframes_t sentAt = Send(p, { { 0x90, 60, 100 } });
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (!p.Heard.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        p.Armed = false;
        if (p.Heard.load())
            latencies.push_back(long(p.HeardAt.load() - sentAt));
        else
            std::printf("trial %d: nothing heard within 2 s\n", t);
        std::this_thread::sleep_for(50ms);
        Send(p, { { 0x80, 60, 0 } });
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        const long med = latencies[latencies.size() / 2];
        std::printf("latency (MIDI in -> audio out, %zu notes): min %ld, median %ld, max %ld frames"
                    " = %.2f / %.2f / %.2f ms\n",
            latencies.size(), latencies.front(), med, latencies.back(), 1000.0 * latencies.front() / rate,
            1000.0 * med / rate, 1000.0 * latencies.back() / rate);
    }

    // 2. Voices held: one voice a note, 100 keys a channel on channels 1, 2, 3... (never the
    // drum channel), ten note-ons a period.
    std::vector<std::array<uint8_t, 3>> ons, offs;
    for (int n = 0; n < voices; ++n) {
        int channel = n / 100;
        if (channel >= 9)
            ++channel;
        const auto key = uint8_t(14 + n % 100);
        ons.push_back({ uint8_t(0x90 | channel), key, 100 });
        offs.push_back({ uint8_t(0x80 | channel), key, 0 });
    }
    const uint32_t xrunsBefore = p.Xruns.load();
    for (size_t i = 0; i < ons.size(); i += 10)
        Send(p, { ons.begin() + long(i), ons.begin() + long(std::min(ons.size(), i + 10)) });
    const uint32_t xrunsStart = p.Xruns.load();
    std::this_thread::sleep_for(std::chrono::seconds(hold));
    const uint32_t xrunsHeld = p.Xruns.load();
    const float peak = p.PeakThisPeriod.load();
    for (size_t i = 0; i < offs.size(); i += 10)
        Send(p, { offs.begin() + long(i), offs.begin() + long(std::min(offs.size(), i + 10)) });
    std::printf("held %d voices for %d s: %u xruns while held, %u while the notes started;"
                " output peak at the end %.3f\n",
        voices, hold, xrunsHeld - xrunsStart, xrunsStart - xrunsBefore, double(peak));
    std::printf("xruns over the whole run: %u\n", p.Xruns.load());

    jack_deactivate(p.Keys);
    jack_deactivate(p.Ear);
    jack_client_close(p.Keys);
    jack_client_close(p.Ear);
    return 0;
}
