// halvora-soak-wavcheck FILE FREQUENCY
// halvora-soak-wavcheck --levels FILE SKIP_SECONDS FREQUENCY...
//
// Reads a recording of an application that played one steady sine tone of FREQUENCY Hz and
// prints one line of key=value pairs for the soak scripts:
//   frames=N rate=R channels=C readable=1|0 leading=N trailing=N glitches=N first_glitch=S
// `readable` is 1 when every frame the header announces could be read back. A glitch is a sample
// that does not continue the tone: for a pure sine, x[n+1] = 2 cos(w) x[n] - x[n-1] holds to
// within rounding, so a dropped or repeated block, a burst of silence or a click inside the
// recording breaks it. Silence before the tone starts and after it ends is counted apart
// (`leading`, `trailing`), not as glitches. Exit status 0 when the file opened, 1 otherwise.
//
// With --levels: for a capture of a sink's monitor, the amplitude of each FREQUENCY (the peak of
// a sine at exactly that frequency, averaged over the channels) after the first SKIP_SECONDS,
// one "FREQUENCY AMPLITUDE" line each. A Hann window keeps tones 80 Hz apart from leaking into
// each other's measurement.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

/// Residual above this fraction of the tone's peak is a break in the tone. A 24-bit recording
/// of a clean tone stays below 1e-5; a phase jump of even 1 % of a cycle exceeds 0.06.
constexpr double kGlitchFraction = 0.01;
/// Below this the sample counts as silence.
constexpr float kSilence = 1e-6f;

} // namespace

/// Amplitude of the `frequency` component of channel `channel`, Goertzel over a Hann window.
double toneAmplitude(const std::vector<float>& samples, std::size_t channels, std::size_t channel,
                     std::size_t first, std::size_t frames, double frequency, int rate) {
    const double w = 2.0 * M_PI * frequency / rate;
    const double k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, windowSum = 0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double hann =
            0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(n) / static_cast<double>(frames));
        windowSum += hann;
        const double s0 = hann * samples[(first + n) * channels + channel] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return windowSum > 0 ? 2.0 * std::sqrt(std::max(power, 0.0)) / windowSum : 0.0;
}

int levels(int argc, char** argv) {
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[2], SFM_READ, &info);
    if (file == nullptr) return 1;
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> samples(static_cast<std::size_t>(info.frames) * channels);
    const auto read =
        static_cast<std::size_t>(std::max<sf_count_t>(sf_readf_float(file, samples.data(), info.frames), 0));
    sf_close(file);
    const auto skip = std::min(read, static_cast<std::size_t>(std::atof(argv[3]) * info.samplerate));
    for (int i = 4; i < argc; ++i) {
        const double frequency = std::atof(argv[i]);
        double sum = 0;
        for (std::size_t c = 0; c < channels; ++c)
            sum += toneAmplitude(samples, channels, c, skip, read - skip, frequency, info.samplerate);
        std::printf("%s %.6f\n", argv[i], channels > 0 ? sum / static_cast<double>(channels) : 0.0);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--levels") return levels(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE FREQUENCY | --levels FILE SKIP_SECONDS FREQUENCY...\n", argv[0]);
        return 2;
    }
    const double frequency = std::atof(argv[2]);
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr) {
        std::printf(
            "frames=0 rate=0 channels=0 readable=0 leading=0 trailing=0 glitches=0 first_glitch=-1\n");
        return 1;
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> samples(static_cast<std::size_t>(info.frames) * channels);
    const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    const auto frames = static_cast<std::size_t>(std::max<sf_count_t>(read, 0));

    auto silent = [&](std::size_t frame) {
        for (std::size_t c = 0; c < channels; ++c)
            if (std::fabs(samples[frame * channels + c]) > kSilence) return false;
        return true;
    };
    std::size_t first = 0;
    while (first < frames && silent(first))
        ++first;
    std::size_t end = frames;
    while (end > first && silent(end - 1))
        --end;

    float peak = 0;
    for (std::size_t i = first * channels; i < end * channels; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    const double k = 2.0 * std::cos(2.0 * M_PI * frequency / info.samplerate);
    const double limit = kGlitchFraction * peak;
    std::size_t glitches = 0;
    long long firstGlitch = -1;
    // A glitch disturbs the residual for a couple of samples; count each break once.
    std::size_t quietUntil = 0;
    for (std::size_t n = first + 1; n + 1 < end; ++n) {
        bool broken = false;
        for (std::size_t c = 0; c < channels; ++c) {
            const double r = samples[(n + 1) * channels + c] - k * samples[n * channels + c] +
                             samples[(n - 1) * channels + c];
            if (std::fabs(r) > limit) broken = true;
        }
        if (broken && n >= quietUntil) {
            ++glitches;
            if (firstGlitch < 0) firstGlitch = static_cast<long long>(n);
            quietUntil = n + 3;
        }
    }
    std::printf("frames=%lld rate=%d channels=%d readable=%d leading=%zu trailing=%zu glitches=%zu "
                "first_glitch=%lld\n",
                static_cast<long long>(info.frames), info.samplerate, info.channels,
                read == info.frames ? 1 : 0, first, frames - end, glitches, firstGlitch);
    return 0;
}
