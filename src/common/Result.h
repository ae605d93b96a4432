#pragma once
// TResult: the one way a call that can fail reports it — a value, or an error with a code and
// a text the program may show or log. Opens, parses, saves and device calls return it; the
// caller decides what the user sees. TStatus is the result of a call with no value.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velotone {

// What kind of failure; the numbers are our own and appear in log lines.
enum class TErrorCode : int {
    Failed = 1, // nothing more specific applies
    NotFound = 2, // a file, device, port or preset that does not exist
    Io = 3, // reading or writing failed
    BadFormat = 4, // the contents are not what they claim to be
    TooLarge = 5, // beyond a limit we keep
    Unsupported = 6, // a valid request this build or device cannot do
    Busy = 7, // the device or file is in use
    NoDevice = 8, // no device or server answers
    InvalidArgument = 9, // the caller asked for something out of range
    Cancelled = 10,
    NotOpen = 11, // the device must be opened first
};

struct TError {
    TErrorCode Code = TErrorCode::Failed;
    std::string Text;
};

// An error value that converts to any TResult.
inline TError Fail(TErrorCode Code, std::string Text)
{
    return TError { Code, std::move(Text) };
}

// E is the error type: TError unless a caller needs its own (an exit reason, say). Code() and
// Text() exist only for TError.
template <class T, class E = TError> class [[nodiscard]] TResult {
public:
    static_assert(!std::is_same_v<T, E>);
    TResult(T Value)
        : State(std::in_place_index<0>, std::move(Value))
    {
    }
    TResult(E Error)
        : State(std::in_place_index<1>, std::move(Error))
    {
    }

    bool Ok() const noexcept { return State.index() == 0; }
    explicit operator bool() const noexcept { return Ok(); }

    T& Value() & { return std::get<0>(State); }
    const T& Value() const& { return std::get<0>(State); }
    T&& Value() && { return std::get<0>(std::move(State)); }
    T ValueOr(T Fallback) const { return Ok() ? std::get<0>(State) : std::move(Fallback); }
    // As std::optional and std::expected: only when Ok() (they do not check; Value() throws).
    T* operator->() noexcept { return std::get_if<0>(&State); }
    const T* operator->() const noexcept { return std::get_if<0>(&State); }
    T& operator*() & noexcept { return *std::get_if<0>(&State); }
    const T& operator*() const& noexcept { return *std::get_if<0>(&State); }

    const E& Error() const { return std::get<1>(State); }
    TErrorCode Code() const requires std::is_same_v<E, TError> { return Error().Code; }
    const std::string& Text() const requires std::is_same_v<E, TError> { return Error().Text; }

private:
    std::variant<T, E> State;
};

template <class E> class [[nodiscard]] TResult<void, E> {
public:
    TResult() = default;
    TResult(E Error)
        : Failure(std::move(Error))
        , Failed(true)
    {
    }

    bool Ok() const noexcept { return !Failed; }
    explicit operator bool() const noexcept { return Ok(); }

    const E& Error() const { return Failure; }
    TErrorCode Code() const requires std::is_same_v<E, TError> { return Failure.Code; }
    const std::string& Text() const requires std::is_same_v<E, TError> { return Failure.Text; }

private:
    E Failure {};
    bool Failed = false;
};

using TStatus = TResult<void>;

// "text (error N)" for log lines.
inline std::string Describe(const TError& Error)
{
    return Error.Text + " (error " + std::to_string(static_cast<int>(Error.Code)) + ")";
}

} // namespace velotone
