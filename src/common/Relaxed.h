#pragma once
// TRelaxed<T>: a value that one thread writes whole while another reads it ("single aligned
// values written whole"). It is a std::atomic with relaxed order that can still be copied, so
// records holding such fields (RVoice, RChannelInfo) copy as plain records do.

#include <atomic>

namespace velotone {

template <typename T> class TRelaxed {
public:
    constexpr TRelaxed() noexcept
        : V(T {})
    {
    }
    constexpr TRelaxed(T Value) noexcept
        : V(Value)
    {
    }
    TRelaxed(const TRelaxed& Other) noexcept
        : V(Other.load())
    {
    }
    // A self-assignment stores the value it loaded: harmless, so no check for it.
    TRelaxed& operator=(const TRelaxed& Other) noexcept // NOLINT(cert-oop54-cpp)
    {
        store(Other.load());
        return *this;
    }
    TRelaxed& operator=(T Value) noexcept
    {
        store(Value);
        return *this;
    }
    operator T() const noexcept { return load(); }

    T load(std::memory_order Order = std::memory_order_relaxed) const noexcept { return V.load(Order); }
    void store(T Value, std::memory_order Order = std::memory_order_relaxed) noexcept
    {
        V.store(Value, Order);
    }

private:
    std::atomic<T> V;
};

} // namespace velotone
