// Job files come from disk and may be anything. Besides not crashing, every file that
// decodes must survive a write and a second read unchanged, and the copying and the
// padded entry points must agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "store/JobJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<kotovane::Job> job = kotovane::decodeJob(bytes);

    auto padded = std::make_unique<char[]>(size + kotovane::kJsonPadding);
    if (size > 0) std::memcpy(padded.get(), data, size);
    std::optional<kotovane::Job> viaPadded = kotovane::decodeJobPadded(padded.get(), size);
    if (job != viaPadded) std::abort();

    if (job) {
        std::optional<kotovane::Job> again = kotovane::decodeJob(kotovane::encodeJob(*job));
        if (!again || *again != *job) std::abort();
    }
    return 0;
}
