/*
 * Rethrows a stored exception to find its type, then turns it into a user message or tells whether
 * it was a cancellation. Both functions give a null pointer and a non-standard exception a fixed
 * answer.
 */
#include "jobs/Failure.h"

#include "core/Errors.h"
#include "speech/SpeechEngines.h"

namespace kotovane {

namespace {
constexpr const char* kUnknownFailure = "予期しないエラーが発生しました。";
}

std::string whisperInstallAdvice() {
    return "Kotovane を whisper.cpp ごと作り直すか（README の「Japanese」）、KOTOVANE_WHISPER "
           "で whisper-cli の場所を指定してください";
}

std::string describeFailure(const std::exception_ptr& failure) {
    if (!failure) return kUnknownFailure;
    try {
        std::rethrow_exception(failure);
    } catch (const EngineMissingError& error) {
        // What is missing, then how to get it.
        std::string text = userMessage(error);
        // The advice carries no final full stop, so it is added here.
        if (error.kind() == EngineGap::Kind::noWhisperProgram)
            text += whisperInstallAdvice() + "。";
        return text;
    } catch (const std::exception& error) {
        return userMessage(error);
    } catch (...) {
        return kUnknownFailure;
    }
}

bool isCancellationFailure(const std::exception_ptr& failure) noexcept {
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return isCancellation(error);
    } catch (...) {
        return false;
    }
}

}  // namespace kotovane
