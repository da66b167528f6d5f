// Prints what the recogniser hears in a WAV work file.
//   kotovane_speech_transcribe [--times] [--decoder-args] FILE.wav [-option value ...]
// Further options go to the decoder after ours (for tuning runs). Without --times the
// output is the hypothesis of each utterance on one line; with it, one word per line with
// its start and end in seconds. --decoder-args prints our decoder options and exits.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "speech/PocketSphinxRecognizer.h"

int main(int argc, char** argv) {
    bool times = false;
    bool printArguments = false;
    int index = 1;
    for (; index < argc && argv[index][0] == '-' && argv[index][1] == '-'; ++index) {
        if (std::strcmp(argv[index], "--times") == 0) times = true;
        if (std::strcmp(argv[index], "--decoder-args") == 0) printArguments = true;
    }
    std::vector<std::string> extra(argv + std::min(index + 1, argc), argv + argc);
    kotovane::PocketSphinxRecognizer recognizer(kotovane::defaultPocketSphinxModelDir(), extra);
    if (printArguments) {
        for (const std::string& argument : recognizer.decoderArguments()) {
            std::printf("%s ", argument.c_str());
        }
        std::printf("\n");
        return 0;
    }
    if (index >= argc) {
        std::fprintf(stderr, "usage: %s [--times] [--decoder-args] FILE.wav [-option value ...]\n",
                     argv[0]);
        return 2;
    }
    try {
        std::string hypothesis;
        recognizer.recognize(argv[index], "en-US", 0,
                             [&](const kotovane::RecognitionResult& result) {
                                 if (times) {
                                     for (const auto& run : result.runs) {
                                         std::printf(
                                             "%.2f %.2f %s\n", run.range->start, run.range->end,
                                             run.text.c_str() + (run.text.front() == ' ' ? 1 : 0));
                                     }
                                 } else {
                                     std::printf("%s\n", result.text().c_str());
                                 }
                             },
                             {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
