// The diarization log's progress reader on arbitrary bytes, fed in pieces whose
// sizes come from the input itself: never a crash, and percents only ever rise
// within 0...100.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "speakers/ProgressReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 97;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    kotovane::ProgressReader reader;
    double last = -1;
    while (!bytes.empty()) {
        auto chunk = bytes.substr(0, piece);
        bytes.remove_prefix(chunk.size());
        if (auto percent = reader.feed(chunk)) {
            if (!(*percent >= 0 && *percent <= 100 && *percent > last)) std::abort();
            last = *percent;
        }
    }
    return 0;
}
