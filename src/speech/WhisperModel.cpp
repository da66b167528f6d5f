/*
 * Turns a user's language name into one of the two locales a whisper.cpp model can serve, and gets
 * the model's file in place and checked before use. Locale matching works on a normalised
 * spelling, and the check that throws is built on the lookup that returns nullopt. Installing
 * downloads only when the folder lacks the model, then opens the file and looks at its first
 * bytes. Nothing is kept between calls; the model entry and folder carry all the state.
 */
#include "speech/WhisperModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "core/Errors.h"
#include "core/UniqueFd.h"
#include "speechmodels/ModelDownload.h"

namespace kotovane {
namespace {

constexpr const char* kEngine = "whisper.cpp";

// "ja_JP.UTF-8" -> "ja-jp"
std::string canonicalLanguage(std::string_view language) {
    // Without a "." or "@" find_first_of gives npos, and substr then keeps the whole name.
    language = language.substr(0, language.find_first_of(".@"));
    std::string canonical;
    for (char c : language) {
        // tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes, hence the cast.
        canonical +=
            c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return canonical;
}

}  // namespace

std::optional<std::string> whisperLocale(const ModelEntry& model, std::string_view language) {
    const std::string canonical = canonicalLanguage(language);
    // Matches are exact after normalising, so "en_US.UTF-8" is served but "en-GB" ("en-gb" here)
    // is not.
    if (canonical == "en" || canonical == "en-us") return "en-US";
    if ((canonical == "ja" || canonical == "ja-jp") && !model.englishOnly()) return "ja-JP";
    return std::nullopt;
}

void requireWhisperLocale(const ModelEntry& model, const std::string& locale) {
    if (!whisperLocale(model, locale))
        throw TranscribeError(std::string(kEngine) + " のモデル " + model.name +
                              " はこの言語を扱えません: " + locale);
}

void installWhisperModel(const ModelEntry& model, const std::string& url, const ModelFolder& folder,
                         std::stop_token stop, const PreparationReport& onStatus) {
    if (!folder.isInstalled(model)) {
        // Only a PlatformError gets the import hint added, and it keeps its code.
        try {
            downloadModel(
                model, url, folder,
                [&](const DownloadProgress& progress) {
                    if (!onStatus) return;
                    std::optional<double> fraction;
                    // A total of 0 leaves the fraction empty and avoids dividing by zero; 30 of
                    // 120 bytes gives 0.25, and more bytes than announced stay at 1.0.
                    if (progress.total > 0)
                        fraction =
                            std::min(1.0, double(progress.received) / double(progress.total));
                    onStatus({downloadProgressText(model.name, progress), fraction});
                },
                stop);
        } catch (const PlatformError& error) {
            // Offline, a model file from elsewhere is the way on.
            throw PlatformError(std::string(error.what()) +
                                    "。モデルのファイルが手元にあれば、kotovane models import FILE "
                                    "か、ウィンドウの「モデルを追加…」で取り込めます",
                                error.code());
        }
    }
    // Also runs for a model that was already installed, since its file may have been damaged
    // since.
    checkWhisperModelFile(model, folder);
}

void checkWhisperModelFile(const ModelEntry& model, const ModelFolder& folder) {
    const std::filesystem::path path = folder.pathOf(model);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw PlatformError::fromErrno("音声認識モデルを開くことが", path, errno);
    std::array<char, 4> magic{};
    // A file shorter than four bytes gives a short read and is reported as damaged, like a wrong
    // magic.
    if (::pread(fd.get(), magic.data(), magic.size(), 0) != 4 ||
        !hasModelMagic(std::string_view(magic.data(), magic.size())))
        throw TranscribeError(std::string(kEngine) + " のモデルが壊れています: " + path.string() +
                              "（kotovane models remove " + model.name +
                              " で削除してから、もう一度始めてください）");
}

}  // namespace kotovane
