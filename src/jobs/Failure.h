// Turning a caught failure into the text shown to the user. Any thread; never throws
// (except std::bad_alloc).
#pragma once

#include <exception>
#include <string>

namespace kotovane {

// The failure's localized description; a fixed text for a value that is not a
// std::exception or for a null pointer.
std::string describeFailure(const std::exception_ptr& failure);

// How to get whisper.cpp to run here, for the front ends to add where the speech layer
// reports it missing (EngineGap::Kind::noWhisperProgram): "Kotovane を whisper.cpp ごと
// 作り直すか…指定してください".
std::string whisperInstallAdvice();

// True when the failure is a cancellation.
bool isCancellationFailure(const std::exception_ptr& failure) noexcept;

}  // namespace kotovane
