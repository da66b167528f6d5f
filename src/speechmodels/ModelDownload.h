// Downloading one catalogue model into the models folder with libcurl: resumable,
// verified against the catalogue's size and checksums, moved into place atomically.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/PlatformText.h"
#include "speechmodels/ModelCatalog.h"
#include "speechmodels/ModelFolder.h"

namespace kotovane {

struct DownloadProgress {
    std::uint64_t received = 0;  // bytes of the model on disk so far, resumed ones included
    std::uint64_t total = 0;     // the model's size
    double bytesPerSecond = 0;   // over this transfer so far; 0 before anything came
    // (total - received) / bytesPerSecond; nullopt while the speed is unknown.
    std::optional<double> secondsLeft() const;
    double percent() const { return total > 0 ? 100.0 * double(received) / double(total) : 0; }
};

// "モデル base をダウンロード中 12.3 MB / 147.9 MB（8%）残り 1分20秒"
std::string downloadProgressText(std::string_view model, const DownloadProgress& progress);

// How a transfer's failure (a libcurl CURLcode, CURLE_OK excluded) is told to the user
// (networkFailureText).
NetworkFailure networkFailureOf(int curlCode);

// Whether the address may be fetched: https, or http to a loopback host (127.0.0.0/8,
// ::1, "localhost"). Anything else, including a malformed address, is refused.
bool isAllowedModelUrl(std::string_view url);

struct DownloadOptions {
    // How often onProgress is called at most while bytes arrive (it is also called once
    // at the start and once at the end).
    std::chrono::milliseconds progressInterval{250};
    // A transfer slower than 1 KB/s for this long fails as stalled.
    std::chrono::seconds stallTimeout{60};
};

// Downloads entry from url into folder: into Models/<file>.part, resuming it with an
// HTTP range request when it holds the start of an earlier attempt, then checks size
// and checksums (both when both are given) and renames it to Models/<file>. Blocks on
// the network; call it off the main thread. onProgress runs on the calling thread.
// A stop ends it at once (also while connecting or waiting on a stalled server) with
// CancellationError; the partial file stays for the next attempt. Throws PlatformError
// with one message naming the model and the address for a refused address, a failed
// connection, an HTTP error, a short or oversized transfer, a wrong checksum (the
// partial file is removed then) and a failed write (with the path). Nothing is ever
// left under the final name but a verified model.
void downloadModel(const ModelEntry& entry, const std::string& url, const ModelFolder& folder,
                   const std::function<void(const DownloadProgress&)>& onProgress,
                   std::stop_token stop, const DownloadOptions& options = {});

}  // namespace kotovane
