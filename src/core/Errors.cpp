#include "core/Errors.h"

#include <cstring>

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
    std::string message(operation);
    message += "できません: ";
    message += path.string();
    message += "（";
    message += std::strerror(err);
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
    return error.what();
}

bool isCancellation(const std::exception& error) noexcept {
    return dynamic_cast<const CancellationError*>(&error) != nullptr;
}

}  // namespace kotovane
