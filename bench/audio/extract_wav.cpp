// Probes a source and writes one WAV work file of [start, end]; end defaults to the
// measured duration. Prints the duration. Used by run.sh to time extraction.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stop_token>

#include "audio/AudioExtractor.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOURCE OUT.wav START [END]\n", argv[0]);
        return 2;
    }
    try {
        const kotovane::ProbeResult probe = kotovane::AudioExtractor::probeMedia(argv[1]);
        const double start = std::strtod(argv[3], nullptr);
        const double end = argc > 4 ? std::strtod(argv[4], nullptr) : probe.duration;
        kotovane::AudioExtractor::extractWAV(*probe.asset, probe.track, argv[2], start, end,
                                             std::stop_token());
        std::printf("%.6f\n", probe.duration);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
