#pragma once
// Rows of numbers in zeroed memory from the allocator, whose pages become resident only when a
// row is first written: buffers sized for the largest block cost memory for the blocks in use.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace velotone {

template <typename T, size_t Cols> class TZeroedRows {
public:
    static constexpr size_t Alignment = 64; // rows start on a cache line when Cols allows it

    explicit TZeroedRows(size_t Rows)
        // calloc leaves fresh pages from the system alone instead of writing zeros into them.
        : Memory(std::calloc(Rows * Cols * sizeof(T) + Alignment, 1))
    {
        if (!Memory)
            throw std::bad_alloc();
        const auto address = reinterpret_cast<uintptr_t>(Memory.get());
        First = reinterpret_cast<T*>((address + Alignment - 1) & ~(uintptr_t { Alignment } - 1));
    }

    T* operator[](size_t Row) noexcept { return First + Row * Cols; }
    const T* operator[](size_t Row) const noexcept { return First + Row * Cols; }

private:
    struct TFree {
        void operator()(void* P) const noexcept { std::free(P); }
    };
    std::unique_ptr<void, TFree> Memory;
    T* First = nullptr;
};

} // namespace velotone
