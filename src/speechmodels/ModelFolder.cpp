/*
 * Decides where models live, maps catalogue entries to their paths in that folder, and installs or
 * deletes them. A model counts as installed by its size alone, so content has to be checked on the
 * way in. importModel does that for a local file: it picks the entry by size, copies into a
 * pending file while hashing, runs the checks that fit the model's origin, and publishes last. The
 * .part path is shared with the downloader, and remove() clears it too.
 */
#include "speechmodels/ModelFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/PendingFile.h"
#include "core/UniqueFd.h"
#include "speechmodels/Digest.h"
#include "speechmodels/ModelHeader.h"

namespace kotovane {

namespace {

constexpr std::size_t kCopyBlock = 1 << 20;

// Tries XDG_DATA_HOME, then HOME, then the user database. An environment value that is empty or
// relative is skipped, since a relative one would make the folder depend on the working directory.
std::filesystem::path dataHome() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".local/share";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return std::filesystem::path(entry->pw_dir) / ".local/share";
    return "/tmp";
}

}  // namespace

// The variable names the models folder itself, so nothing is appended to it; a relative value is
// ignored. Normalising is purely textual: "/data/x/../models" becomes "/data/models" without a
// look at the disk.
std::filesystem::path defaultModelsDirectory() {
    if (const char* named = std::getenv("KOTOVANE_MODELS_DIR"); named && *named == '/') {
        return std::filesystem::path(named).lexically_normal();
    }
    return dataHome() / "Kotovane" / "Models";
}

bool hasModelMagic(std::string_view firstBytes) {
    // ggml writes the 32-bit magic 0x67676d6c in the machine's (little-endian) order.
    return firstBytes.starts_with("lmgg") || firstBytes.starts_with("GGUF");
}

ModelFolder::ModelFolder(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::filesystem::path ModelFolder::pathOf(const ModelEntry& entry) const {
    return directory_ / entry.file;
}

std::filesystem::path ModelFolder::partPathOf(const ModelEntry& entry) const {
    return directory_ / (entry.file + ".part");
}

// stat() follows symbolic links, so a link to a regular file of the right size counts. A missing
// or unreadable path gives false, not an error.
bool ModelFolder::isInstalled(const ModelEntry& entry) const {
    struct stat info {};
    return ::stat(pathOf(entry).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == entry.size;
}

void ModelFolder::create() const {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error) throw PlatformError::fromErrno("モデルのフォルダを作成", directory_, error.value());
}

// The reference returned points into catalog, which must outlive its use. The entry is chosen by
// size and not by file name, so a file called "my.bin" with the size of "base" is installed under
// that entry's name.
const ModelEntry& ModelFolder::importModel(const std::filesystem::path& file,
                                           const ModelCatalog& catalog, ModelOrigin origin,
                                           std::stop_token stop) const {
    // O_NONBLOCK: opening a FIFO would wait for a writer, and no stop could end that.
    const UniqueFd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) throw PlatformError::fromErrno("モデルのファイルを開くことが", file, errno);
    // Asked of the open descriptor and not of the path, so type, size and content all belong to
    // the same file even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        throw PlatformError::fromErrno("モデルのファイルの情報を読み取り", file, errno);
    if (!S_ISREG(info.st_mode))
        throw TranscribeError("モデルのファイルではありません（通常のファイルではありません）: " +
                              file.string());
    std::array<char, 4> magic{};
    // pread leaves the read offset at 0, so the copy loop below still starts with the first byte.
    // A file shorter than four bytes fails here too.
    if (::pread(in.get(), magic.data(), magic.size(), 0) != 4 ||
        !hasModelMagic(std::string_view(magic.data(), magic.size())))
        throw TranscribeError("whisper.cpp のモデル（ggml / gguf 形式）ではありません: " +
                              file.string());
    const ModelEntry* entry = catalog.findBySize(static_cast<std::uint64_t>(info.st_size));
    if (!entry)
        throw TranscribeError("モデル一覧にある大きさのモデルではありません: " + file.string() +
                              "（" + std::to_string(info.st_size) + " バイト）");

    create();
    const std::filesystem::path target = pathOf(*entry);
    // Unnamed until complete: a stopped or killed copy leaves nothing in the folder.
    PendingFile out(target, 0644);
    std::optional<Digest> sha1, sha256;
    // Only a file said to be the catalogue's own is held to its checksums; a user's own model
    // matches an entry by size alone and is examined by checkModelFile instead.
    if (origin == ModelOrigin::catalogue && entry->sha1) sha1.emplace(Digest::Kind::sha1);
    if (origin == ModelOrigin::catalogue && entry->sha256) sha256.emplace(Digest::Kind::sha256);
    std::vector<char> buffer(kCopyBlock);
    std::uint64_t copied = 0;
    for (;;) {
        throwIfCancelled(stop);
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PlatformError::fromErrno("モデルのファイルを読み込み", file, errno);
        }
        if (n == 0) break;
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
        if (sha1) sha1->update(bytes);
        if (sha256) sha256->update(bytes);
        out.write(bytes);
        copied += static_cast<std::uint64_t>(n);
        // A file that grows while it is copied is not the one that was measured.
        if (copied > entry->size) break;
    }
    // Catches both directions: a file that shrank ends the loop early, and one that grew breaks
    // out of it above.
    if (copied != entry->size)
        throw TranscribeError("コピー中にモデルのファイルの大きさが変わりました: " + file.string());
    if ((sha1 && sha1->finishHex() != *entry->sha1) ||
        (sha256 && sha256->finishHex() != *entry->sha256))
        throw TranscribeError("モデル " + entry->name +
                              " のチェックサムが一致しません: " + file.string() +
                              "（壊れているか、別のモデルです。自分で用意したモデルは "
                              "kotovane models import --own で取り込めます）");
    if (origin == ModelOrigin::own) {
        // The copy is checked, not the original, which may change after its check.
        const ModelCheck check = checkModelFile(out.descriptor(), copied, entry->kind, target);
        if (!check.ok)
            throw TranscribeError("whisper.cpp が読み込めるモデルではありません: " + file.string() +
                                  "（" + check.why + "）");
    }
    // Reached only when the size and the checks for this origin have passed; a throw before this
    // point leaves the target name as it was.
    out.publish(true);
    return *entry;
}

// Deletes the model and any partial download, and returns true if at least one existed. A missing
// file is no error, so calling it twice is harmless. Any other failure throws at once, and if it
// concerns the model, the partial file is not tried.
bool ModelFolder::remove(const ModelEntry& entry) const {
    bool removed = false;
    for (const std::filesystem::path& path : {pathOf(entry), partPathOf(entry)}) {
        if (::unlink(path.c_str()) == 0) {
            removed = true;
        } else if (errno != ENOENT) {
            throw PlatformError::fromErrno("モデルを削除", path, errno);
        }
    }
    return removed;
}

}  // namespace kotovane
