// Level, onset and third-octave bands, with a small radix-2 FFT.
#include "lv2/SignalMeasures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace velotone::test {
namespace {

// Band b is centred on 50·2^(b/3) Hz, so band 0 is 50 Hz and band 25, the last, is about 16.1 kHz.
constexpr size_t Bands = 26; // 50 Hz .. 16 kHz

// An in-place, forward, unnormalised radix-2 transform: a bit-reversal reorder, then butterflies
// of length 2, 4, …, n. X.size() must be a power of two, which ThirdOctaveBandsDb ensures by
// zero-padding.
void Fft(std::vector<std::complex<double>>& X)
{
    const size_t n = X.size();
    // j holds the bit-reversal of i, carried over from the previous i. Adding one from the top bit
    // down reverses it: for n = 8, i = 1, 2, 3 give j = 4, 2, 6, and each pair is swapped once,
    // when i < j.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(X[i], X[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        // The twiddle step e^(-2πi/len). w takes its powers k = 0 … len/2-1 across each butterfly
        // group.
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = X[i + k];
                const std::complex<double> v = X[i + k + len / 2] * w;
                X[i + k] = u + v;
                X[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

} // namespace

// The mean of the squares, put through 10·log10, equals 20·log10 of the RMS. A full-scale sine has
// a mean square of 0.5, about -3.01 dB. An all-zero signal gives log10(0), also -inf.
double RmsDb(const std::vector<float>& Signal)
{
    double sum = 0.0;
    for (float s : Signal)
        sum += static_cast<double>(s) * s;
    return Signal.empty() ? -INFINITY : 10.0 * std::log10(sum / static_cast<double>(Signal.size()));
}

// Returns the first index whose magnitude is at least Fraction·peak. For {0, 0.1, 0.5, 1} with
// Fraction 0.5 the peak is 1 and the result is 2. With a zero peak no index qualifies.
double OnsetFrame(const std::vector<float>& Signal, double Fraction)
{
    float peak = 0.0f;
    for (float s : Signal)
        peak = std::max(peak, std::fabs(s));
    for (size_t i = 0; i < Signal.size(); ++i)
        if (peak > 0.0f && std::fabs(Signal[i]) >= Fraction * peak)
            return static_cast<double>(i);
    return static_cast<double>(Signal.size());
}

double ThirdOctaveCentreHz(size_t Band)
{
    // For example, band 3 is 50·2^1 = 100 Hz.
    return 50.0 * std::pow(2.0, static_cast<double>(Band) / 3.0);
}

std::vector<double> ThirdOctaveBandsDb(const std::vector<float>& Signal, double Rate)
{
    // One transform of the whole signal (zero-padded): the result does not depend on where
    // analysis windows would fall, which differs between rates.
    size_t n = 1;
    // n is the smallest power of two that is not below the length, so 1000 samples pad to 1024. An
    // empty signal leaves n = 1 and every band at the floor.
    while (n < Signal.size())
        n <<= 1;
    std::vector<std::complex<double>> x(n);
    for (size_t i = 0; i < Signal.size(); ++i)
        x[i] = static_cast<double>(Signal[i]);
    Fft(x);
    std::vector<double> power(Bands, 0.0);
    // Only bins 1 … n/2-1 are summed. This skips DC and Nyquist, and the mirrored negative
    // frequencies are allowed for by the factor 2 in scale.
    for (size_t k = 1; k < n / 2; ++k) {
        const double hz = static_cast<double>(k) * Rate / static_cast<double>(n);
        // The nearest band on the third-octave grid: 100 Hz gives 3·log2(2) = 3. Below about 44.5
        // Hz the result rounds to -1 or less, and it is skipped.
        const double band = std::round(3.0 * std::log2(hz / 50.0));
        if (band < 0.0 || band >= static_cast<double>(Bands))
            continue;
        power[static_cast<size_t>(band)] += std::norm(x[k]);
    }
    // Mean power: Parseval over n bins, per sample of the signal.
    const double scale
        = 2.0 / (static_cast<double>(n) * static_cast<double>(std::max<size_t>(Signal.size(), 1)));
    for (double& p : power)
        p = 10.0 * std::log10(p * scale + 1e-30);
    return power;
}

} // namespace velotone::test
