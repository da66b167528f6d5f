/*
 * Walks a model file from its first byte to its last and decides whether its contents agree with
 * each other, without loading tensor data. The kind chooses one of two header parsers; each takes
 * its fields in file order, then passes the same Reader on to the tensor walk, which must end at
 * the file's last byte with the count the layers imply. The Reader's position is the one state
 * they share and it moves only forward, so the order of the reads is the file's layout. Bad
 * content is returned with a reason; a failing read throws PlatformError.
 */
#include "speechmodels/ModelHeader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/Errors.h"

namespace kotovane {

namespace {

// Compared with the first four bytes read as a native integer; on a little-endian machine the file
// therefore begins 6c 6d 67 67.
constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
// The contexts every whisper model has: 30 s of audio in 1500 encoder frames, and 448
// text tokens. Other values give whisper.cpp's graphs shapes it asserts on, or caches of
// any size.
constexpr std::int32_t kAudioContext = 1500;
constexpr std::int32_t kTextContext = 448;
constexpr std::int32_t kFftBins = 201;
// Wide enough for every published model (large: 1280 wide, 20 heads, 32 layers).
constexpr std::int32_t kMaxState = 4096;
constexpr std::int32_t kMaxHeads = 64;
constexpr std::int32_t kMaxLayers = 64;
constexpr std::int32_t kMaxTokenBytes = 1024;
// Also the size of the buffer readTensors puts a name into, so the range check and the buffer must
// go on sharing this constant.
constexpr std::int32_t kMaxTensorName = 128;
// whisper.cpp's tensors have at most four dimensions (a scalar has none).
constexpr std::int32_t kMaxDimensions = 4;
// ftype carries the quantisation version in its thousands.
constexpr std::int32_t kQuantisationFactor = 1000;

// Bytes per block and values per block of the tensor types whisper.cpp's models use.
struct TensorType {
    std::int32_t id;
    std::uint64_t blockValues;
    std::uint64_t blockBytes;
};
// Searched by id, not by position: the ids have gaps (4, 5 and 9, say), and a tensor with such an
// id is refused. A q4_0 tensor of 64 values takes 64 / 32 * 18 = 36 bytes.
constexpr std::array<TensorType, 13> kTensorTypes{{
    {0, 1, 4},       // f32
    {1, 1, 2},       // f16
    {2, 32, 18},     // q4_0
    {3, 32, 20},     // q4_1
    {6, 32, 22},     // q5_0
    {7, 32, 24},     // q5_1
    {8, 32, 34},     // q8_0
    {10, 256, 84},   // q2_k
    {11, 256, 110},  // q3_k
    {12, 256, 144},  // q4_k
    {13, 256, 176},  // q5_k
    {14, 256, 210},  // q6_k
    {30, 1, 2},      // bf16
}};
// The file types whisper.cpp's quantiser writes (all f32, mostly f16, and the
// quantisations above).
constexpr std::array<std::int32_t, 12> kFileTypes{0, 1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14};

const TensorType* tensorType(std::int32_t id) {
    for (const TensorType& type : kTensorTypes)
        if (type.id == id) return &type;
    return nullptr;
}

// Reads forward through the file; every read is checked against its size first.
class Reader {
  public:
    // Borrows the descriptor and the path: it closes nothing, and the path string must outlive it.
    Reader(int fd, std::uint64_t size, const std::string& path)
        : fd_(fd), size_(size), path_(path) {}

    // Cannot wrap round, since at_ advances only after a check against this very difference.
    std::uint64_t left() const { return size_ - at_; }
    bool atEnd() const { return at_ == size_; }

    // All or nothing for the position: on false at_ has not moved, though part of the buffer may
    // be written. pread is given its offset, so the descriptor's own position is neither used nor
    // changed.
    bool bytes(void* into, std::uint64_t count) {
        if (count > left()) return false;
        auto* out = static_cast<char*>(into);
        // pread may return fewer bytes than asked, so the loop goes on from what has arrived.
        for (std::uint64_t done = 0; done < count;) {
            const ssize_t n = ::pread(fd_, out + done, count - done, off_t(at_ + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw PlatformError::fromErrno("モデルのファイルを読み込み", path_, errno);
            if (n == 0) return false;  // shorter than it was
            done += static_cast<std::uint64_t>(n);
        }
        at_ += count;
        return true;
    }
    bool integer(std::int32_t& value) { return bytes(&value, sizeof value); }
    // Moves the position without reading, so it relies on the size given to the constructor.
    // Comparing with left() rather than adding to at_ first keeps a huge count from overflowing.
    bool skip(std::uint64_t count) {
        if (count > left()) return false;
        at_ += count;
        return true;
    }

  private:
    int fd_;
    std::uint64_t size_;
    const std::string& path_;
    std::uint64_t at_ = 0;
};

// Both ends are included.
bool within(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value >= low && value <= high;
}

ModelCheck refused(std::string why) {
    ModelCheck check;
    check.why = std::move(why);
    return check;
}

// The tensors to the end of the file: each header's sizes in bounds, its data inside
// the file, and `expected` of them.
ModelCheck readTensors(Reader& in, std::size_t expected) {
    std::size_t count = 0;
    // Ends only when the position meets the size exactly; a few stray bytes after the last tensor
    // start another round, whose header read then fails.
    while (!in.atEnd()) {
        std::int32_t dimensions = 0, nameLength = 0, typeId = 0;
        if (!in.integer(dimensions) || !in.integer(nameLength) || !in.integer(typeId))
            return refused("テンソルの見出しが途中で切れています");
        if (!within(dimensions, 0, kMaxDimensions))
            return refused("テンソルの次元の数が正しくありません（" + std::to_string(dimensions) +
                           "）");
        if (!within(nameLength, 1, kMaxTensorName))
            return refused("テンソルの名前の長さが正しくありません（" + std::to_string(nameLength) +
                           "）");
        const TensorType* type = tensorType(typeId);
        if (!type)
            return refused("テンソルの型が正しくありません（" + std::to_string(typeId) + "）");
        // Starts at one so that a tensor without dimensions counts as a single value.
        std::uint64_t values = 1;
        for (std::int32_t i = 0; i < dimensions; ++i) {
            std::int32_t extent = 0;
            if (!in.integer(extent)) return refused("テンソルの見出しが途中で切れています");
            // Any product of extents this bounded stays far from overflowing.
            if (!within(extent, 1, 1 << 24) || values > in.left())
                return refused("テンソルの大きさが正しくありません");
            // Before this step values is at most the bytes left and extent at most 2^24, so in a
            // file under 2^40 bytes the product stays below 2^64.
            values *= static_cast<std::uint64_t>(extent);
        }
        std::array<char, kMaxTensorName> name{};
        if (!in.bytes(name.data(), std::uint64_t(nameLength)))
            return refused("テンソルの名前が途中で切れています");
        // Accepts printable ASCII without the space. The cast to unsigned keeps bytes from 0x80 up
        // from comparing as negative numbers.
        for (std::int32_t i = 0; i < nameLength; ++i) {
            const auto c = static_cast<unsigned char>(name[std::size_t(i)]);
            if (c < 0x21 || c > 0x7e) return refused("テンソルの名前が正しくありません");
        }
        // Data is stored in whole blocks: 48 values of q4_0 would be one and a half blocks of 32,
        // which no file can hold.
        if (values % type->blockValues != 0) return refused("テンソルの大きさが正しくありません");
        // The division tests the size first, so the multiplication on the next line runs only when
        // its product fits in what is left. For q4_0 at 1280 x 1280: 1638400 / 32 = 51200 blocks,
        // 921600 bytes.
        if (values / type->blockValues > in.left() / type->blockBytes ||
            !in.skip(values / type->blockValues * type->blockBytes))
            return refused("テンソルのデータがファイルの終わりを越えています");
        ++count;
    }
    if (count != expected)
        return refused("テンソルの数が層の数と合いません（" + std::to_string(count) +
                       "、必要なのは " + std::to_string(expected) + "）");
    ModelCheck check;
    check.ok = true;
    return check;
}

// Reads magic, dimensions, mel filters, vocabulary and tensors in that order, each stage relying
// on the limits checked before it. With 32 encoder and 32 decoder layers the tensor walk must find
// 11 + 480 + 768 = 1259 tensors.
ModelCheck checkSpeech(Reader& in) {
    std::int32_t magic = 0;
    WhisperModelShape s;
    // Listed in the order the file stores them. Swapping two would make no read fail, but would
    // put values into the wrong dimensions.
    std::int32_t* fields[] = {&s.vocabulary,  &s.audioContext, &s.audioState, &s.audioHeads,
                              &s.audioLayers, &s.textContext,  &s.textState,  &s.textHeads,
                              &s.textLayers,  &s.mels,         &s.fileType};
    if (!in.integer(magic) || std::uint32_t(magic) != kGgmlMagic)
        return refused("whisper.cpp のモデル（ggml 形式）ではありません");
    for (std::int32_t* field : fields)
        if (!in.integer(*field)) return refused("モデルの見出しが途中で切れています");
    // A value of 2007 is file type 7 with quantisation version 2; 3007 has the same type but is
    // refused below for its version.
    const std::int32_t fileType = s.fileType % kQuantisationFactor;
    const bool knownFileType =
        std::find(kFileTypes.begin(), kFileTypes.end(), fileType) != kFileTypes.end();
    struct Limit {
        bool holds;
        const char* field;
        std::int32_t value;
    };
    // Every condition is computed before the first is looked at, so each must be valid for
    // whatever the header holds. The head counts are range-checked ahead of the remainder, which
    // keeps a zero from becoming a divisor. 1280 wide with 20 heads passes, with 24 it does not.
    const Limit limits[] = {
        {within(s.vocabulary, 51864, 51866), "語彙の数", s.vocabulary},
        {s.audioContext == kAudioContext, "音声の文脈の長さ", s.audioContext},
        {s.textContext == kTextContext, "文字の文脈の長さ", s.textContext},
        {s.mels == 80 || s.mels == 128, "メルフィルターの数", s.mels},
        {within(s.audioState, 1, kMaxState), "エンコーダーの幅", s.audioState},
        {s.textState == s.audioState, "デコーダーの幅", s.textState},
        {within(s.audioHeads, 1, kMaxHeads) && s.audioState % s.audioHeads == 0,
         "エンコーダーのヘッドの数", s.audioHeads},
        {within(s.textHeads, 1, kMaxHeads) && s.textState % s.textHeads == 0,
         "デコーダーのヘッドの数", s.textHeads},
        {within(s.audioLayers, 1, kMaxLayers), "エンコーダーの層の数", s.audioLayers},
        {within(s.textLayers, 1, kMaxLayers), "デコーダーの層の数", s.textLayers},
        {s.fileType >= 0 && s.fileType / kQuantisationFactor <= 2 && knownFileType, "ファイルの型",
         s.fileType},
    };
    // The first broken limit in table order gives the message.
    for (const Limit& limit : limits) {
        if (!limit.holds)
            return refused(std::string("モデルの見出しの") + limit.field +
                           "が whisper.cpp の扱える値ではありません（" +
                           std::to_string(limit.value) + "）");
    }
    std::int32_t filterMels = 0, filterBins = 0;
    // The filter's dimensions must match before its four-byte values are skipped: 80 mels take 80
    // * 201 * 4 = 64320 bytes.
    if (!in.integer(filterMels) || !in.integer(filterBins) || filterMels != s.mels ||
        filterBins != kFftBins || !in.skip(std::uint64_t(filterMels) * filterBins * 4))
        return refused("モデルのメルフィルターが正しくありません");
    // The file may list fewer tokens than the vocabulary counts, even none, but not more.
    std::int32_t tokens = 0;
    if (!in.integer(tokens) || !within(tokens, 0, s.vocabulary))
        return refused("モデルの語彙の数が正しくありません");
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::int32_t length = 0;
        if (!in.integer(length) || !within(length, 0, kMaxTokenBytes) ||
            !in.skip(std::uint64_t(length)))
            return refused("モデルの語彙が正しくありません（" + std::to_string(i + 1) +
                           " 番目の語）");
    }
    // The encoder: 7 tensors and 15 per layer; the decoder: 4 and 24 per layer.
    ModelCheck check =
        readTensors(in, 11 + 15 * std::size_t(s.audioLayers) + 24 * std::size_t(s.textLayers));
    // The shape is handed out only once the tensors have passed too, so a caller that finds one
    // has a file that went through every check.
    if (check.ok) check.shape = s;
    return check;
}

// Success leaves the shape empty, as that describes speech models only. With the four layers
// required here the tensor walk must find 2 * 4 + 7 = 15 tensors.
ModelCheck checkVoiceActivity(Reader& in) {
    std::int32_t magic = 0, typeLength = 0;
    if (!in.integer(magic) || std::uint32_t(magic) != kGgmlMagic)
        return refused("whisper.cpp の音声区間の検出モデル（ggml 形式）ではありません");
    if (!in.integer(typeLength) || !within(typeLength, 1, 64) ||
        !in.skip(std::uint64_t(typeLength)))
        return refused("音声区間の検出モデルの種類の名前が正しくありません");
    std::int32_t version[3], window = 0, context = 0, layers = 0;
    // The version numbers are read to move past them; no value is refused.
    for (std::int32_t& part : version)
        if (!in.integer(part)) return refused("音声区間の検出モデルの見出しが途中で切れています");
    if (!in.integer(window) || !in.integer(context) || !within(window, 1, 1 << 16) ||
        !within(context, 0, 1 << 16))
        return refused("音声区間の検出モデルの窓の大きさが正しくありません");
    // whisper.cpp's detector has exactly four encoder layers.
    if (!in.integer(layers) || layers != 4)
        return refused("音声区間の検出モデルの層の数が正しくありません");
    // With four layers that is 16 integers, each bounded and then dropped.
    for (int i = 0; i < 3 * layers + 4; ++i) {
        std::int32_t size = 0;
        if (!in.integer(size) || !within(size, 1, 4096))
            return refused("音声区間の検出モデルの大きさが正しくありません");
    }
    // 2 per encoder layer, 4 of the LSTM, 2 of the output, the STFT's basis.
    return readTensors(in, 2 * std::size_t(layers) + 7);
}

}  // namespace

// Reading starts at offset 0 wherever the descriptor stands. The size must be the file's real one:
// it bounds every read and marks where the tensors have to end.
ModelCheck checkModelFile(int fd, std::uint64_t size, ModelKind kind, const std::string& path) {
    Reader in(fd, size, path);
    return kind == ModelKind::speech ? checkSpeech(in) : checkVoiceActivity(in);
}

}  // namespace kotovane
