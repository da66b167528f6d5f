// The bundled whisper.cpp engine's failures, each one message naming what failed and
// what to do: a model that cannot be downloaded, one that whisper.cpp cannot load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/Errors.h"
#include "speech/BundledWhisper.h"
#include "speech/WhisperFixture.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;

class BundledWhisperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bundled-whisper-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ASSERT_TRUE(bundledWhisperProgram()) << "kotovane-whisper is not built";
    }
    void TearDown() override { fs::remove_all(dir_); }

    BundledWhisperSettings settings(const ModelEntry& entry, std::string url) {
        return {*bundledWhisperProgram(),     entry, std::move(url),
                ModelFolder(dir_ / "Models"), 1,     1};
    }

    fs::path dir_;
};

TEST_F(BundledWhisperTest, OfflineTheMessageNamesTheAddressAndHowToImportAModel) {
    ModelEntry entry;
    entry.name = "base";
    entry.file = "ggml-base.bin";
    entry.url = entry.file;
    entry.size = 1000;
    // Nothing listens on port 1 of the loopback: the connection is refused at once.
    const std::string url = "http://127.0.0.1:1/ggml-base.bin";
    BundledWhisperRecognizer recognizer(settings(entry, url));
    try {
        recognizer.installModel("ja-JP", {}, {});
        FAIL() << "no failure";
    } catch (const PlatformError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("モデル base をダウンロードできません: " + url), std::string::npos)
            << message;
        EXPECT_NE(message.find("kotovane models import"), std::string::npos) << message;
        EXPECT_NE(message.find("「モデルを追加…」"), std::string::npos) << message;
    }
    EXPECT_FALSE(fs::exists(dir_ / "Models" / "ggml-base.bin"));
}

TEST_F(BundledWhisperTest, AModelWhisperCannotLoadIsNamedWithItsPath) {
    // The ggml magic, then nothing whisper.cpp can read.
    const ModelEntry entry = testing::writeFakeModel(dir_ / "Models", "garbage");
    const fs::path wav = dir_ / "a.wav";
    testing::writeBursts(wav, 5, {{1, 3}});
    BundledWhisperRecognizer recognizer(settings(entry, "https://models.invalid/"));
    recognizer.prepareModel("ja-JP");
    try {
        recognizer.recognize(wav, "ja-JP", [](const RecognitionResult&) {}, {});
        FAIL() << "no failure";
    } catch (const PlatformError& error) {
        EXPECT_EQ(
            std::string(error.what()),
            "whisper.cpp がモデルを読み込めません: " + (dir_ / "Models" / entry.file).string() +
                "（壊れているか、whisper.cpp のモデルではありません）");
    }
}

}  // namespace
}  // namespace kotovane
