/*
 * Serves FFmpeg's reads of a media file from one descriptor, through static callbacks that get the
 * object back from their opaque pointer. The constructor refuses unsuitable files and records size
 * and identity before it allocates the context. After that, read and seek share position_, an
 * offset kept here and not in the descriptor. A stop request or a spent budget makes read fail,
 * and the interrupt callback reports the same state so that FFmpeg also gives up between reads.
 */
#include "audio/MediaInput.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/Errors.h"

namespace kotovane {
namespace {

constexpr int kBufferBytes = 1 << 16;
constexpr const char* kOpening = "メディアファイルを開くことが";

}  // namespace

MediaInput::MediaInput(const std::filesystem::path& file, std::stop_token stop)
    // O_NONBLOCK: opening a FIFO or a device must not wait for a writer; it is refused
    // below before anything is read from it.
    : file_(UniqueFd::open(file, O_RDONLY | O_NONBLOCK)), stop_(std::move(stop)) {
    if (!file_) throw PlatformError::fromErrno(kOpening, file, errno);
    struct stat info {};
    // Asking the descriptor, not the path, ties the checks, the recorded identity and the later
    // reads to one file even if the path is replaced meanwhile.
    if (::fstat(file_.get(), &info) != 0) throw PlatformError::fromErrno(kOpening, file, errno);
    if (S_ISDIR(info.st_mode)) throw PlatformError::fromErrno(kOpening, file, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw PlatformError(std::string(kOpening) + "できません: " + file.string() +
                                "（通常のファイルではありません）",
                            EINVAL);
    size_ = static_cast<std::int64_t>(info.st_size);
    identity_ = {info.st_dev, info.st_ino, size_, static_cast<std::int64_t>(info.st_mtim.tv_sec),
                 info.st_mtim.tv_nsec};
    // Reads of a regular file never block; the flag only mattered for the open.
    const int flags = ::fcntl(file_.get(), F_GETFL);
    if (flags >= 0) ::fcntl(file_.get(), F_SETFL, flags & ~O_NONBLOCK);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer != nullptr)
        context_ = avio_alloc_context(buffer, kBufferBytes, 0, this, &MediaInput::read, nullptr,
                                      &MediaInput::seek);
    // Covers both failed allocations: av_free accepts null, and a buffer whose context failed
    // still belongs to this code. The destructor does not run after a throw here, so the buffer
    // must be freed now.
    if (context_ == nullptr) {
        av_free(buffer);
        throw PlatformError("メモリを確保できません", ENOMEM);
    }
}

MediaInput::~MediaInput() {
    if (context_ != nullptr) {
        // FFmpeg may have replaced the buffer given at construction, so the current one is freed
        // through the context, which does not free it itself.
        av_freep(&context_->buffer);
        avio_context_free(&context_);
    }
}

AVIOInterruptCB MediaInput::interruptCallback() {
    return AVIOInterruptCB{&MediaInput::interrupted, this};
}

int MediaInput::interrupted(void* opaque) {
    const auto* self = static_cast<const MediaInput*>(opaque);
    return self->stopRequested() || self->budgetSpent_ ? 1 : 0;
}

int MediaInput::read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<MediaInput*>(opaque);
    if (self->stopRequested()) return AVERROR_EXIT;
    // With size_ 100000 and position_ 98304, a request for 65536 bytes is cut to 1696. A position
    // at or past the end gives zero or less, hence end of file, even if the file has grown.
    std::int64_t wanted = std::min<std::int64_t>(size, self->size_ - self->position_);
    if (wanted <= 0) return AVERROR_EOF;
    // Tested after the end of file, so a budget that runs out exactly at the end does not count as
    // spent.
    if (self->budget_) {
        if (*self->budget_ <= 0) {
            self->budgetSpent_ = true;
            return AVERROR_EXIT;
        }
        wanted = std::min(wanted, *self->budget_);
    }
    for (;;) {
        const ssize_t got =
            ::pread(self->file_.get(), buffer, static_cast<std::size_t>(wanted), self->position_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return AVERROR(errno);
        if (got == 0) return AVERROR_EOF;  // shrunk since it was opened
        self->position_ += got;
        self->bytesRead_ += got;
        if (self->budget_) *self->budget_ -= got;
        return static_cast<int>(got);
    }
}

// Moves position_ without a system call. A target past the end is accepted, and the next read then
// reports end of file.
std::int64_t MediaInput::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<MediaInput*>(opaque);
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
        // A query for the size, which must leave position_ alone.
        case AVSEEK_SIZE:
            return self->size_;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = self->position_ + offset;
            break;
        case SEEK_END:
            target = self->size_ + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    self->position_ = target;
    return target;
}

}  // namespace kotovane
