/*
 * Adds capitals and full stops to timed runs in one forward pass, in which a pause found before a
 * run closes the sentence of the run before it.
 */
#include "speech/Sentences.h"

#include <string_view>

namespace kotovane {

namespace {

// The offset of the word in a run's text: after its leading space.
std::size_t wordStart(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    return i;
}

void capitalise(std::string& text) {
    const std::size_t i = wordStart(text);
    if (i < text.size() && text[i] >= 'a' && text[i] <= 'z') {
        text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
}

void endSentence(std::string& text) {
    if (text.empty()) return;
    const char last = text.back();
    if (last == '.' || last == '?' || last == '!') return;
    text.push_back('.');
}

// "i", "i'm", "i've", "i'll", "i'd".
bool isFirstPerson(const std::string& text) {
    const std::string_view word = std::string_view(text).substr(wordStart(text));
    // The apostrophe keeps words such as "in" and "it" out.
    return word == "i" || (word.size() > 2 && word[0] == 'i' && word[1] == '\'');
}

}  // namespace

void writeAsSentences(std::vector<RecognizedRun>& runs, bool startsSentence, bool endsSentence) {
    RecognizedRun* previous = nullptr;
    bool sentenceStart = startsSentence;
    for (RecognizedRun& run : runs) {
        if (!run.range) continue;
        // A run ending at 1.0 s and the next starting at 1.5 s are exactly the pause apart, so the
        // sentence ends. Runs without a range never become previous, so the gap spans them.
        if (previous && run.range->start - previous->range->end >= kSentencePause) {
            endSentence(previous->text);
            sentenceStart = true;
        }
        if (sentenceStart || isFirstPerson(run.text)) capitalise(run.text);
        sentenceStart = false;
        previous = &run;
    }
    if (endsSentence && previous) endSentence(previous->text);
}

}  // namespace kotovane
