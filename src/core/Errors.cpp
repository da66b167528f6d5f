/*
 * Turns failures into the one text a user reads. Code that fails throws one of the three error
 * types here, whose what() is already that text; the place that catches an exception passes it to
 * userMessage, which returns such text unchanged and rewords the standard library's exceptions by
 * their kind. Cancellation travels as an exception too, so a catcher asks isCancellation to tell
 * it from a real failure.
 */
#include "core/Errors.h"

#include "core/PlatformText.h"

#include <algorithm>
#include <ios>
#include <new>
#include <string_view>
#include <system_error>

namespace kotovane {

TranscribeError::TranscribeError(std::optional<std::string> errorDescription)
    : description_(std::move(errorDescription)) {}

const char* TranscribeError::what() const noexcept {
    return description_ ? description_->c_str() : "処理を完了できませんでした。";
}

PlatformError::PlatformError(std::string message, int code)
    : std::runtime_error(std::move(message)), code_(code) {}

PlatformError PlatformError::fromErrno(std::string_view operation,
                                       const std::filesystem::path& path, int err) {
    // The operation must read on into "できません": "ファイルを確認" gives "ファイルを確認できません: /a（…）".
    std::string message(operation);
    message += "できません: ";
    message += path.string();
    message += "（";
    message += systemErrorText(err);
    message += "）";
    return PlatformError(std::move(message), err);
}

const char* CancellationError::what() const noexcept {
    return "処理が中断されました。";
}

void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw CancellationError();
}

std::string userMessage(const std::exception& error) {
    // The project's own errors carry the user's message already.
    if (dynamic_cast<const TranscribeError*>(&error) ||
        dynamic_cast<const PlatformError*>(&error) ||
        dynamic_cast<const CancellationError*>(&error))
        return error.what();
    // A library's own text is English and names no file: it follows, for the record,
    // behind what the user reads.
    if (const auto* failure = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        std::string message = "ファイルを操作できません";
        if (!failure->path1().empty()) message += ": " + failure->path1().string();
        return message + "（" + systemErrorText(failure->code().value()) + "）";
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "メモリが足りません。";
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    // Only these two categories carry errno values on POSIX; a stream failure usually has the
    // iostream category, whose numbers would pick an unrelated reason.
    const bool fromErrno = system && (system->code().category() == std::generic_category() ||
                                      system->code().category() == std::system_category());
    if (dynamic_cast<const std::ios_base::failure*>(&error)) {
        return "ファイルを読み書きできません。（" +
               (fromErrno ? systemErrorText(system->code().value()) : std::string(error.what())) +
               "）";
    }
    if (fromErrno) {
        return "システムの操作に失敗しました（" + systemErrorText(system->code().value()) + "）";
    }
    // Text that is not plain ASCII was written for the user already.
    const std::string_view text = error.what();
    // The mask works whether char is signed or not, and every byte of a multi-byte UTF-8 character
    // has this bit set.
    if (std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; }))
        return std::string(text);
    return std::string("予期しないエラーが発生しました。（") + error.what() + "）";
}

bool isCancellation(const std::exception& error) noexcept {
    // The pointer form of dynamic_cast yields null on a mismatch instead of throwing, as noexcept
    // requires.
    return dynamic_cast<const CancellationError*>(&error) != nullptr;
}

}  // namespace kotovane
