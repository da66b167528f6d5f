#include "jobs/Failure.h"

#include "core/Errors.h"

namespace kotovane {

namespace {
constexpr const char* kUnknownFailure = "予期しないエラーが発生しました。";
}

std::string describeFailure(const std::exception_ptr& failure) {
    if (!failure) return kUnknownFailure;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return userMessage(error);
    } catch (...) {
        return kUnknownFailure;
    }
}

bool isCancellationFailure(const std::exception_ptr& failure) noexcept {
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
