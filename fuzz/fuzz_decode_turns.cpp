// "speakers.json" is written by an external script. Decoding must never crash, and a
// decoded list holds one turn per element of the array.
#include <cstdint>
#include <cstdlib>

#include "store/JobJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto turns = kotovane::decodeTurns(bytes); turns && !turns->empty()) {
        kotovane::Job job;
        job.source = "file:///a";
        job.turns = *turns;
        std::optional<kotovane::Job> again = kotovane::decodeJob(kotovane::encodeJob(job));
        if (!again || again->turns != job.turns) std::abort();
    }
    return 0;
}
