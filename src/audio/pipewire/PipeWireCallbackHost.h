#pragma once
// The low-latency output on PipeWire: a playback stream "Velotone" (role Music, stereo float)
// whose process callback runs the engine's buffer switch through the same block pump as the
// JACK output. The stream asks for a quantum of the block length the settings give
// (node.latency). It plays at the graph's rate, converted here by the block pump (libsoxr) as on
// JACK; VELOTONE_PIPEWIRE_RATE=44100 chooses a 44100 Hz stream that PipeWire converts (measured
// less steady: bench/README.md).
//
// The connection lives on a thread loop of its own; the process callback runs on PipeWire's
// data thread and neither allocates, locks nor logs. A daemon that goes away makes the host
// Lost(); SetDriverIndex(-1) then SetDriverIndex(0) connect again.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/jack/EngineBlockPump.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct spa_io_position;
struct spa_pod;

namespace velotone {

class TPipeWireCallbackHost final : public TCallbackHost {
public:
    static constexpr uint32_t EngineRate = 44100;
    static constexpr const char* StreamName = "Velotone";
    // The node's names: "Velotone" belongs to our JACK client (the MIDI input), which PipeWire's
    // libjack would otherwise rename ("Velotone-49"). pw-link shows "Velotone.output:output_FL".
    static constexpr const char* NodeName = "Velotone.output";
    static constexpr const char* NodeDescription = "Velotone output";

    // The quantum the stream asks for (node.latency) without WantedBlockMs.
    static constexpr uint32_t DefaultBlockMs = 10;

    TPipeWireCallbackHost();
    ~TPipeWireCallbackHost() override;
    TPipeWireCallbackHost(const TPipeWireCallbackHost&) = delete;
    TPipeWireCallbackHost& operator=(const TPipeWireCallbackHost&) = delete;

    // "PipeWire" when a daemon answers (or our stream is connected); empty otherwise. [main]
    std::vector<std::string> DriverList() override;
    int DriverIndex() const override { return Index; }
    // 0 connects the stream (it plays silence until SetActive(true)) and waits until it runs;
    // -1 disconnects. False when no daemon answers or the stream does not start (logged). [main]
    bool SetDriverIndex(int NewIndex) override;
    // Engine frames per buffer switch: the graph's quantum at open expressed at 44100 Hz. [any]
    uint32_t BufferSize() const override { return EngineBlock.load(std::memory_order_relaxed); }
    std::vector<std::string> OutputChannelNames() override;
    bool Active() const override { return Running.load(std::memory_order_acquire); }
    void SetActive(bool On) override;
    RCallbackHostDetails Details() override;
    bool Lost() const override { return Index >= 0 && Gone.load(std::memory_order_acquire); }
    // Cycles in which the stream had no buffer to fill, plus graph cycles that passed without
    // our process callback (the graph clock jumped by more than one quantum). [any]
    uint64_t Xruns() const override { return XrunCount.load(std::memory_order_relaxed); }

    // The stream's rate while connected (the graph's, or 44100 when PipeWire converts). [main]
    uint32_t DeviceRate() const { return StreamRate; }
    // The graph's quantum when the stream started, in frames at the graph's rate. [main]
    uint32_t QuantumFrames() const { return Quantum; }

private:
    static void OnProcess(void* Self) noexcept;
    static void OnStateChanged(void* Self, int Old, int State, const char* Error) noexcept;
    static void OnParamChanged(void* Self, uint32_t Id, const spa_pod* Param) noexcept;
    static void OnIoChanged(void* Self, uint32_t Id, void* Area, uint32_t Size) noexcept;
    static void OnCoreError(void* Self, uint32_t Id, int Seq, int Res, const char* Message) noexcept;
    void Process() noexcept;
    bool Connect();
    void Disconnect();

    uint32_t WantedRate = EngineRate; // 0: the graph's rate
    pw_thread_loop* Loop = nullptr;
    pw_context* Context = nullptr;
    pw_core* Core = nullptr;
    pw_stream* Stream = nullptr;
    struct TListeners;
    TListeners* Hooks = nullptr;
    int Index = -1;
    uint32_t StreamRate = 0;
    uint32_t Quantum = 0;
    std::atomic<uint32_t> EngineBlock { 0 };
    std::atomic<uint32_t> NegotiatedRate { 0 }; // from the format (loop thread)
    std::atomic<spa_io_position*> Position { nullptr };
    std::atomic<uint32_t> SeenQuantum { 0 }; // the quantum of the last cycle (data thread)
    std::atomic<bool> Gone { false };
    std::atomic<bool> Streaming { false };
    std::atomic<uint64_t> XrunCount { 0 };
    uint64_t LastPosition = 0; // data thread only
    bool HavePosition = false;
    TEngineBlockPump Pump;
    std::atomic<TEngineBlockPump*> LivePump { nullptr };
    std::atomic<bool> InCallback { false };
    std::atomic<bool> Running { false };
};

// Whether a PipeWire daemon answers (a connection is opened and closed again). [main]
bool PipeWireAnswers();

} // namespace velotone
