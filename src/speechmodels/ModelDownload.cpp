/*
 * Fetches one catalogue model over libcurl into a locked .part file and renames it to its final
 * name once size and checksums agree. A Download object lives for one call and runs its steps in a
 * fixed order: check the address, open and lock the partial file, hash what an earlier attempt
 * left, transfer the rest, verify, rename. The steps share one Sink, whose byte count is at once
 * the resume offset, the file position and the progress figure, so it has to match the bytes fed
 * to the digests. Errors leave as exceptions, and the partial file outlives most of them so that
 * the next call can resume.
 */
#include "speechmodels/ModelDownload.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Errors.h"
#include "core/UniqueFd.h"
#include "speechmodels/Digest.h"

namespace kotovane {

namespace {

using Clock = std::chrono::steady_clock;

// These are long because curl_easy_setopt is variadic and reads numeric options as long; a plain
// int there would be undefined behaviour.
constexpr long kConnectTimeoutSeconds = 30;
// Slower than this over the stall timeout, the transfer counts as stalled.
constexpr long kStallBytesPerSecond = 1024;

// The once_flag keeps two downloads that start on different threads from running libcurl's global
// setup at the same time.
void initializeCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Owns a string returned by curl_url_get, which has to be released with curl_free. The pointer
// stays null when the call fails, and curl_free accepts null.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// The scheme and host of an address, lower-case as libcurl gives them; false when it
// cannot be parsed.
bool schemeAndHost(std::string_view url, std::string& scheme, std::string& host) {
    // The outputs are assigned only after both parts were read, so a false return leaves them
    // untouched. No default scheme is allowed for, so an address without one, such as
    // "ggml-base.bin", fails to parse.
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return false;
    // curl_url_set needs a terminated string, which a string_view does not promise.
    const std::string copy(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return false;
    CurlText s, h;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &s.text, 0) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_HOST, &h.text, 0) != CURLUE_OK)
        return false;
    scheme = s.text;
    host = h.text;
    // Host names ignore case, so "LOCALHOST" has to compare equal to "localhost" in
    // isLoopbackHost.
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 &&
           (ntohl(address.s_addr) >> 24) == 127;
}

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

// Rounds up first, so 0.3 s left shows as 1 second rather than 0. From an hour on the seconds are
// dropped: 3725 gives 1 hour and 3725 % 3600 / 60 = 2 minutes.
std::string durationText(double seconds) {
    const auto whole = static_cast<long long>(std::ceil(seconds));
    if (whole < 60) return std::to_string(whole) + "秒";
    if (whole < 3600) return std::to_string(whole / 60) + "分" + std::to_string(whole % 60) + "秒";
    return std::to_string(whole / 3600) + "時間" + std::to_string(whole % 3600 / 60) + "分";
}

// The destination of the transfer: the partial file, its running digests and count.
struct Sink {
    // Borrowed from Download::fd_, which closes it.
    int fd = -1;
    // Engaged only for the checksums the catalogue entry gives; finish() relies on this when it
    // dereferences them.
    std::optional<Digest> sha1;
    std::optional<Digest> sha256;
    std::uint64_t received = 0;
    // The model's size from the catalogue; onBody lets no byte past it reach the file.
    std::uint64_t limit = 0;
    // The errno of a failed write, kept here because libcurl reports only that the callback
    // refused the data. check() turns it into the message.
    int writeError = 0;
    bool oversized = false;

    void add(std::string_view bytes) {
        if (sha1) sha1->update(bytes);
        if (sha256) sha256->update(bytes);
        received += bytes.size();
    }
};

// libcurl's write callback. Returning fewer bytes than it was given makes libcurl abort the
// transfer, so the reason is first left in the sink for check().
std::size_t onBody(char* data, std::size_t, std::size_t size, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    // The whole chunk is refused before anything is written: with a limit of 1000, 900 received
    // and 200 arriving, the file stays at 900.
    if (sink.received + size > sink.limit) {
        sink.oversized = true;
        return 0;
    }
    std::size_t left = size;
    const char* at = data;
    // write() may take only part of the chunk, so the loop goes on from where it stopped.
    while (left > 0) {
        const ssize_t n = ::write(sink.fd, at, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            sink.writeError = errno;
            return 0;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    // Counted and hashed only once the whole chunk is written. After a failed write the file may
    // hold a few bytes more than received says; the next attempt picks them up, since hashExisting
    // reads the file itself.
    sink.add(std::string_view(data, size));
    return size;
}

// Wakes the transfer loop at once when a stop is requested.
class StopWakeup {
  public:
    // The callback runs on the thread that requests the stop, or right here if a stop was already
    // requested. curl_multi_wakeup may be called from another thread, and a wakeup sent before the
    // poll makes the next poll return at once.
    StopWakeup(CURLM* multi, const std::stop_token& stop)
        : callback_(stop, [multi] { curl_multi_wakeup(multi); }) {}

  private:
    std::stop_callback<std::function<void()>> callback_;
};

// The outcome of one HTTP transfer.
struct Outcome {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string error;
};

// Holds references to the caller's arguments, so it must not outlive the call that made it;
// downloadModel runs it as a temporary.
class Download {
  public:
    Download(const ModelEntry& entry, const std::string& url, const ModelFolder& folder,
             const std::function<void(const DownloadProgress&)>& onProgress,
             const std::stop_token& stop, const DownloadOptions& options)
        : entry_(entry),
          url_(url),
          part_(folder.partPathOf(entry)),
          target_(folder.pathOf(entry)),
          directory_(folder.directory()),
          onProgress_(onProgress),
          stop_(stop),
          options_(options) {}

    void run() {
        std::string scheme, host;
        // Checked before the folder or the partial file is created, so a refused address leaves
        // nothing on disk.
        if (!isAllowedModelUrl(url_))
            throw PlatformError(
                "この配布元からはモデルをダウンロードできません（https か、"
                "このコンピューター内への http だけが使えます）: " +
                url_);
        schemeAndHost(url_, scheme, host);
        loopback_ = isLoopbackHost(host);
        initializeCurl();
        folderCreate();
        openPart();
        hashExisting();
        // A partial file that already has the full size needs no request and goes straight to the
        // checksums, for instance after a stop that came between the last byte and the rename.
        if (sink_.received < entry_.size) {
            checkFreeSpace();
            Outcome outcome = transfer();
            // A range error means the server ignored the requested offset, and 416 means it
            // refused it. restart() sets received to 0, so the second transfer asks for the whole
            // file. There is no third try: a second failure goes to check().
            if (outcome.code == CURLE_RANGE_ERROR || outcome.status == 416) {
                // The server cannot continue the earlier attempt: start over.
                restart();
                outcome = transfer();
            }
            check(outcome);
        }
        finish();
    }

  private:
    std::string failure(const std::string& why) const {
        return "モデル " + entry_.name + " をダウンロードできません: " + url_ + "（" + why + "）";
    }

    void folderCreate() {
        std::error_code error;
        std::filesystem::create_directories(directory_, error);
        if (error)
            throw PlatformError::fromErrno("モデルのフォルダを作成", directory_, error.value());
    }

    // There is no O_TRUNC, because the bytes of an earlier attempt are what gets resumed.
    // O_NOFOLLOW makes the open fail if the partial path is a symbolic link.
    void openPart() {
        fd_.reset(::open(part_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd_) throw PlatformError::fromErrno("ダウンロード先のファイルを作成", part_, errno);
        // Taken without waiting, so a second download of the same model fails at once instead of
        // hanging. The lock lasts until fd_ is closed, which is after the rename.
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0)
            throw PlatformError("モデル " + entry_.name +
                                " は別の処理がダウンロード中です: " + part_.string());
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0)
            throw PlatformError::fromErrno("ダウンロード先のファイルの情報を読み取り", part_,
                                           errno);
        // Must come after the lock, or it could empty a file another process is filling. A file
        // longer than the model cannot be its beginning; one of exactly the model's size is kept
        // for finish() to judge.
        if (static_cast<std::uint64_t>(info.st_size) > entry_.size) truncate();
        sink_.fd = fd_.get();
        sink_.limit = entry_.size;
        resetDigests();
    }

    // The rest of the model must fit on the disk, or none of it is fetched.
    void checkFreeSpace() const {
        struct statvfs disk {};
        if (::fstatvfs(fd_.get(), &disk) != 0)
            throw PlatformError::fromErrno("ダウンロード先の空き容量を確認", part_, errno);
        // Only the missing part counts: with 100 MB of a 148 MB model present, 48 MB must be free.
        // The subtraction cannot wrap, as run() calls this only while received is below the size.
        const std::uint64_t needed = entry_.size - sink_.received;
        const auto free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
        if (free < needed)
            throw PlatformError("ディスクの空き容量が足りないため、モデル " + entry_.name +
                                    " をダウンロードできません: " + part_.string() + "（必要 " +
                                    megabytes(needed) + "、空き " + megabytes(free) + "）",
                                ENOSPC);
    }

    // Emplacing replaces a digest that has already taken in bytes with a fresh one. The count and
    // the digests are reset together, since both describe the same bytes.
    void resetDigests() {
        sink_.received = 0;
        if (entry_.sha1) sink_.sha1.emplace(Digest::Kind::sha1);
        if (entry_.sha256) sink_.sha256.emplace(Digest::Kind::sha256);
    }

    void truncate() {
        // The offset is moved as well: writing at the old one after the cut would leave a hole of
        // zeros at the start.
        if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0)
            throw PlatformError::fromErrno("ダウンロード先のファイルを空に", part_, errno);
    }

    void restart() {
        truncate();
        resetDigests();
    }

    // The earlier attempt's bytes go into the digests before the transfer goes on.
    void hashExisting() {
        // A digest cannot be picked up from a file's length, so the file is read again from its
        // start. sink_.add also counts the bytes, which is how received becomes the resume offset.
        std::vector<char> buffer(1 << 20);
        if (::lseek(fd_.get(), 0, SEEK_SET) != 0)
            throw PlatformError::fromErrno("ダウンロード途中のファイルを読み込み", part_, errno);
        for (;;) {
            // Checked once per block, so a stop need not wait until a file of several gigabytes is
            // read.
            throwIfCancelled(stop_);
            const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw PlatformError::fromErrno("ダウンロード途中のファイルを読み込み", part_,
                                               errno);
            }
            if (n == 0) break;
            sink_.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
    }

    void report(std::uint64_t startedAt, Clock::time_point since) {
        if (!onProgress_) return;
        DownloadProgress progress;
        progress.received = sink_.received;
        progress.total = entry_.size;
        const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
        // Speed counts only this transfer's bytes: resumed at 40 MB and now at 50 MB after 5 s
        // gives 2 MB/s, not 10. Without new bytes it stays 0, which secondsLeft() treats as
        // unknown.
        if (seconds > 0 && sink_.received > startedAt)
            progress.bytesPerSecond = double(sink_.received - startedAt) / seconds;
        onProgress_(progress);
    }

    Outcome transfer() {
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
        if (!easy || !multi) throw PlatformError(failure("libcurl を準備できません"));
        char errorText[CURL_ERROR_SIZE] = {};
        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, loopback_ ? "http,https" : "https");
        // A redirect may lead only to https, even when the first address was http on this machine.
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
        // An HTTP status of 400 or above becomes an error, so the server's error page is not
        // written into the model file.
        curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
        // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with
        // several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_USERAGENT, "Kotovane");
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        // A server that trickles (a few bytes a second) is as stalled as a silent one.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options_.stallTimeout.count()));
        // The test server and any other address on this machine are reached directly.
        if (loopback_) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink_);
        // The Range offset and the file position set below must be the same number, or the new
        // bytes would land in the wrong place.
        if (sink_.received > 0)
            curl_easy_setopt(e, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(sink_.received));
        if (::lseek(fd_.get(), static_cast<off_t>(sink_.received), SEEK_SET) < 0)
            throw PlatformError::fromErrno("ダウンロード先のファイルに書き込み", part_, errno);

        curl_multi_add_handle(multi.get(), e);
        // Declared after multi, so it is destroyed first; its destructor waits for a callback
        // running on another thread, which therefore cannot touch a freed handle.
        const StopWakeup wakeup(multi.get(), stop_);
        const std::uint64_t startedAt = sink_.received;
        const Clock::time_point since = Clock::now();
        Clock::time_point lastReport = since;
        std::uint64_t reported = sink_.received;
        report(startedAt, since);
        int running = 1;
        while (running > 0) {
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
            // Reports only when bytes have arrived and the interval has passed, so a silent server
            // produces no repeated calls.
            if (sink_.received != reported &&
                Clock::now() - lastReport >= options_.progressInterval) {
                report(startedAt, since);
                reported = sink_.received;
                lastReport = Clock::now();
            }
            if (running == 0) break;
            // Sleeps until there is network activity, a wakeup from StopWakeup, or the interval
            // runs out.
            curl_multi_poll(multi.get(), nullptr, 0,
                            static_cast<int>(options_.progressInterval.count()), nullptr);
            if (stop_.stop_requested()) {
                curl_multi_remove_handle(multi.get(), e);
                throw CancellationError();
            }
        }
        Outcome outcome;
        int queued = 0;
        // The transfer's result comes only through this message queue. If the loop broke off on a
        // multi error there may be no message; code then stays CURLE_OK and the size comparison in
        // check() finds the gap.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) outcome.code = message->data.result;
        }
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &outcome.status);
        // The detailed text is preferred when libcurl filled it in. It is copied into the outcome
        // because errorText ends with this method.
        outcome.error = errorText[0] ? errorText : curl_easy_strerror(outcome.code);
        curl_multi_remove_handle(multi.get(), e);
        report(startedAt, since);
        return outcome;
    }

    // The order matters: a failed write and an oversized body both reach libcurl as the same
    // refused callback, so the sink's own flags are looked at before the code.
    void check(const Outcome& outcome) {
        throwIfCancelled(stop_);
        if (sink_.writeError != 0)
            throw PlatformError::fromErrno("モデルを書き込み", part_, sink_.writeError);
        if (sink_.oversized) {
            // Emptied because data from a source of the wrong size must not be resumed by the next
            // attempt.
            restart();
            throw PlatformError(failure("モデル一覧の大きさ " + std::to_string(entry_.size) +
                                        " バイトより大きなデータが届きました"));
        }
        switch (outcome.code) {
            case CURLE_OK:
            // A connection closed early is not reported as a network failure; it falls through to
            // the size check below, whose message says that the download can be resumed.
            case CURLE_PARTIAL_FILE:
                break;
            case CURLE_OPERATION_TIMEDOUT:
                throw PlatformError(failure(std::to_string(options_.stallTimeout.count()) +
                                            " 秒間データがほとんど届きません"));
            default:
                throw PlatformError(failure(networkFailureText(networkFailureOf(outcome.code),
                                                               outcome.status, outcome.error)));
        }
        if (sink_.received < entry_.size)
            throw PlatformError(
                "モデル " + entry_.name + " のダウンロードが途中で切れました: " + url_ + "（" +
                std::to_string(sink_.received) + " / " + std::to_string(entry_.size) +
                " バイト）。もう一度始めると続きから再開します。");
    }

    // Runs only with exactly entry_.size bytes in the file. The checksums come first, then the
    // flush, then the rename, so the final name appears only after the content has passed.
    void finish() {
        for (auto [digest, expected, label] :
             {std::tuple{&sink_.sha1, &entry_.sha1, "SHA-1"},
              std::tuple{&sink_.sha256, &entry_.sha256, "SHA-256"}}) {
            if (!*expected) continue;
            const std::string actual = (*digest)->finishHex();
            if (actual != **expected) {
                ::unlink(part_.c_str());
                throw PlatformError("ダウンロードしたモデル " + entry_.name +
                                    " のチェックサムが一致しません: " + url_ + "（" + label +
                                    " が " + **expected + " ではなく " + actual +
                                    "）。壊れたファイルは削除しました。");
            }
        }
        // The data is flushed before the rename; otherwise a power loss could leave the final name
        // on a file whose content never reached the disk.
        if (::fsync(fd_.get()) != 0)
            throw PlatformError::fromErrno("モデルを書き込み", part_, errno);
        if (::rename(part_.c_str(), target_.c_str()) != 0)
            throw PlatformError::fromErrno("モデルを配置", target_, errno);
        // Flushing the folder makes the rename itself durable. A failure here is ignored, as the
        // model is already in place.
        const UniqueFd directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory) ::fsync(directory.get());
    }

    const ModelEntry& entry_;
    const std::string& url_;
    const std::filesystem::path part_;
    const std::filesystem::path target_;
    const std::filesystem::path directory_;
    const std::function<void(const DownloadProgress&)>& onProgress_;
    const std::stop_token& stop_;
    const DownloadOptions& options_;
    bool loopback_ = false;
    UniqueFd fd_;  // the partial file, locked against a second download of the same model
    Sink sink_;
};

}  // namespace

std::optional<double> DownloadProgress::secondsLeft() const {
    if (bytesPerSecond <= 0) return std::nullopt;
    // The subtraction is unsigned, so received above total is turned into 0 instead of wrapping.
    // With 120 MB left at 2 MB/s the result is 60.
    return double(total > received ? total - received : 0) / bytesPerSecond;
}

std::string downloadProgressText(std::string_view model, const DownloadProgress& progress) {
    std::string text = "モデル " + std::string(model) + " をダウンロード中 " +
                       megabytes(progress.received) + " / " + megabytes(progress.total) + "（" +
                       std::to_string(static_cast<int>(progress.percent())) + "%）";
    if (const auto left = progress.secondsLeft()) text += "残り " + durationText(*left);
    return text;
}

// Codes not listed, CURLE_OK among them, become other. check() handles partial transfers and
// timeouts itself, so those two cases serve other callers.
NetworkFailure networkFailureOf(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return NetworkFailure::resolveHost;
        case CURLE_COULDNT_RESOLVE_PROXY:
            return NetworkFailure::resolveProxy;
        case CURLE_COULDNT_CONNECT:
            return NetworkFailure::connect;
        case CURLE_OPERATION_TIMEDOUT:
            return NetworkFailure::timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return NetworkFailure::tls;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
            return NetworkFailure::certificate;
        case CURLE_HTTP_RETURNED_ERROR:
            return NetworkFailure::http;
        case CURLE_TOO_MANY_REDIRECTS:
            return NetworkFailure::tooManyRedirects;
        case CURLE_SEND_ERROR:
            return NetworkFailure::send;
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return NetworkFailure::receive;
        case CURLE_PARTIAL_FILE:
            return NetworkFailure::partial;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return NetworkFailure::unsupported;
        case CURLE_URL_MALFORMAT:
            return NetworkFailure::badAddress;
        default:
            return NetworkFailure::other;
    }
}

bool isAllowedModelUrl(std::string_view url) {
    std::string scheme, host;
    if (!schemeAndHost(url, scheme, host)) return false;
    return scheme == "https" || (scheme == "http" && isLoopbackHost(host));
}

void downloadModel(const ModelEntry& entry, const std::string& url, const ModelFolder& folder,
                   const std::function<void(const DownloadProgress&)>& onProgress,
                   std::stop_token stop, const DownloadOptions& options) {
    // A stop requested beforehand ends the call before it touches the disk or the network.
    throwIfCancelled(stop);
    Download(entry, url, folder, onProgress, stop, options).run();
}

}  // namespace kotovane
