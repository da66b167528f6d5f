// The error values every subsystem throws. All derive from std::exception, and
// what() is the one message shown to the user (the "localized description").
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace kotovane {

// The application's own refusal, with its fixed Japanese message.
class TranscribeError : public std::exception {
  public:
    explicit TranscribeError(std::optional<std::string> errorDescription = std::nullopt);
    const std::optional<std::string>& errorDescription() const noexcept { return description_; }
    // The message, or a generic text when there is none.
    const char* what() const noexcept override;

  private:
    std::optional<std::string> description_;
};

// A failure of the platform (a system call, FFmpeg, PocketSphinx). The message is
// of the project's own wording and names what failed and the path involved.
class PlatformError : public std::runtime_error {
  public:
    PlatformError(std::string message, int code = 0);
    // errno for system failures, the library's own code otherwise, 0 when unknown.
    int code() const noexcept { return code_; }

    // "<operation>できません: <path>（<systemErrorText(err)>）"; code() is err.
    static PlatformError fromErrno(std::string_view operation, const std::filesystem::path& path,
                                   int err);

  private:
    int code_;
};

// Cooperative cancellation: not an error for the user.
class CancellationError : public std::exception {
  public:
    const char* what() const noexcept override;
};

// Throws CancellationError when a stop was requested.
void throwIfCancelled(const std::stop_token& token);

// The text shown to the user for any caught error.
std::string userMessage(const std::exception& error);

// True when the error is a cancellation.
bool isCancellation(const std::exception& error) noexcept;

}  // namespace kotovane
