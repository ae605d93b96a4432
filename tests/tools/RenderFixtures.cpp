/*
 * Builds the render tests' inputs and reads their output back. SmfBytes turns timed channel
 * messages into a one-track Standard MIDI File, and WriteSong saves it. SineFont assembles a
 * looped-sine SoundFont. RenderSong runs RunRender, then loads the WAV it wrote through ReadWav.
 * Rms, Peak and Frequency measure the left channel over a frame range clamped to the file, and
 * Checksum hashes every interleaved sample.
 */
#include "RenderFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <sndfile.h>

namespace velotone::test {
namespace {

void Put32(std::vector<uint8_t>& Out, uint32_t V)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        Out.push_back(static_cast<uint8_t>(V >> shift));
}
// MIDI variable-length quantity: seven bits per byte, most significant group first, top bit set on
// all but the last byte; 200 becomes 0x81 0x48, and 0 is the single byte 0x00.
void PutVarLen(std::vector<uint8_t>& Out, uint32_t V)
{
    uint8_t bytes[5];
    int n = 0;
    do {
        bytes[n++] = static_cast<uint8_t>(V & 0x7F);
        V >>= 7;
    } while (V != 0);
    while (n-- > 0)
        Out.push_back(static_cast<uint8_t>(bytes[n] | (n > 0 ? 0x80 : 0)));
}

} // namespace

std::vector<uint8_t> SmfBytes(std::vector<RSongEvent> Events, uint32_t EndMs)
{
    // Stable, so events at the same time keep their given order (bank select, then program change,
    // then note), and each unsigned delta from the previous event stays non-negative.
    std::stable_sort(Events.begin(), Events.end(),
        [](const RSongEvent& A, const RSongEvent& B) { return A.TimeMs < B.TimeMs; });
    std::vector<uint8_t> track;
    // Tempo 1,000,000 us per quarter: with 1000 ticks per quarter a tick is 1 ms.
    track.insert(track.end(), { 0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40 });
    uint32_t now = 0;
    for (const RSongEvent& ev : Events) {
        PutVarLen(track, ev.TimeMs - now);
        now = ev.TimeMs;
        track.push_back(ev.Status);
        track.push_back(ev.Data1);
        // Program change and channel pressure carry one data byte, so Data2 is left out.
        if ((ev.Status & 0xF0) != 0xC0 && (ev.Status & 0xF0) != 0xD0)
            track.push_back(ev.Data2);
    }
    // A gap cannot be negative, so an EndMs before the last event ends the track at that event.
    PutVarLen(track, EndMs > now ? EndMs - now : 0);
    track.insert(track.end(), { 0xFF, 0x2F, 0x00 });

    std::vector<uint8_t> file
        = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xE8, 'M', 'T', 'r', 'k' };
    Put32(file, static_cast<uint32_t>(track.size()));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

void WriteSong(const std::filesystem::path& Path, const std::vector<RSongEvent>& Events, uint32_t EndMs)
{
    const std::vector<uint8_t> bytes = SmfBytes(Events, EndMs);
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TSf2Builder SineFont(int ReleaseTimecents)
{
    TSf2Builder b;
    // Loop points 100 and 4100 span 4000 frames, which is 40 whole periods of 100 frames, so the
    // loop joins without a jump.
    const int s = b.AddSample(
        { .Name = "sine", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4100 });
    // 54 sampleModes (1: loop), 38 releaseVolEnv.
    const int i = b.AddInstrument(
        { "sine", { { { TSf2Gen::Set(54, 1), TSf2Gen::Set(38, ReleaseTimecents), TSf2Gen::Sample(s) } } } });
    b.AddPreset({ "Sine", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    return b;
}

RWav ReadWav(const std::filesystem::path& Path)
{
    RWav wav;
    SF_INFO info {};
    SNDFILE* file = sf_open(Path.c_str(), SFM_READ, &info);
    if (!file)
        return wav;
    wav.Samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t read = sf_readf_short(file, wav.Samples.data(), info.frames);
    sf_close(file);
    // A short read returns an empty RWav, so Frames() is 0 as for an unreadable file.
    if (read != info.frames)
        return RWav {};
    wav.Rate = info.samplerate;
    wav.Channels = info.channels;
    return wav;
}

double Rms(const RWav& Wav, size_t From, size_t To)
{
    To = std::min(To, Wav.Frames());
    double sum = 0.0;
    for (size_t i = From; i < To; ++i)
        sum += static_cast<double>(Wav.Left(i)) * Wav.Left(i);
    return To > From ? std::sqrt(sum / static_cast<double>(To - From)) : 0.0;
}

int Peak(const RWav& Wav, size_t From, size_t To)
{
    To = std::min(To, Wav.Frames());
    int peak = 0;
    for (size_t i = From; i < To; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(Wav.Left(i))));
    return peak;
}

double Frequency(const RWav& Wav, size_t From, size_t To)
{
    To = std::min(To, Wav.Frames());
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = From + 1; i < To; ++i) {
        const double a = Wav.Left(i - 1), b = Wav.Left(i);
        if (a < 0.0 && b >= 0.0) {
            // Linear interpolation of the crossing: a = -100 at frame 9 and b = 300 at frame 10
            // give 9 + 100/400 = 9.25.
            const double at = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // The first and last crossings enclose crossings - 1 periods; 5 crossings 400 frames apart at
    // 44100 Hz give 4 * 44100 / 400 = 441 Hz. Fewer than two give 0.
    return crossings > 1 ? (crossings - 1) * static_cast<double>(Wav.Rate) / (last - first) : 0.0;
}

uint64_t Checksum(const RWav& Wav)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int16_t s : Wav.Samples) {
        const auto u = static_cast<uint16_t>(s);
        // Low byte, then high byte, so the hash does not depend on the host's byte order.
        for (uint8_t byte : { static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8) }) {
            hash ^= byte;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

RRenderResult RenderSong(const TRenderOptions& Options)
{
    RRenderResult result;
    result.Exit = RunRender(Options, TRenderHooks {}, result.Report);
    if (result.Exit == RenderExitOk)
        result.Wav = ReadWav(Options.OutputFile);
    return result;
}

} // namespace velotone::test
