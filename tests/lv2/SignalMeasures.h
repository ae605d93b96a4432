#pragma once
// Level, onset and third-octave spectrum of a mono signal, to compare two renders at different
// sample rates.

#include <cstddef>
#include <vector>

namespace velotone::test {

// RMS in dB relative to full scale (1.0); -inf for silence.
double RmsDb(const std::vector<float>& Signal);
// The first frame whose magnitude reaches Fraction of the signal's peak (the size when silent).
double OnsetFrame(const std::vector<float>& Signal, double Fraction);
// Mean power of the third-octave bands from 50 Hz to 16 kHz in dB relative to full scale, from
// one transform of the whole signal, so signals at different rates compare band by band.
std::vector<double> ThirdOctaveBandsDb(const std::vector<float>& Signal, double Rate);
double ThirdOctaveCentreHz(size_t Band);

} // namespace velotone::test
