// Downloading, importing and listing models, against a loopback HTTP server and files
// whose checksums sha1sum computes.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "speechmodels/LoopbackServer.h"
#include "speechmodels/ModelCatalog.h"
#include "speechmodels/ModelDownload.h"
#include "speechmodels/ModelFolder.h"
#include "support/TestSupport.h"
#include "support/WhisperTestModel.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A model-like body: the ggml magic and then random bytes.
std::string modelBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes = "lmgg";
    while (bytes.size() < size) bytes.push_back(static_cast<char>(random() & 0xFF));
    return bytes;
}

// The SHA-1 of bytes as the sha1sum program computes it.
std::string sha1sum(const fs::path& scratch, const std::string& bytes) {
    const fs::path file = scratch / "sum-input";
    std::ofstream(file, std::ios::binary) << bytes;
    std::FILE* pipe = ::popen(("sha1sum '" + file.string() + "'").c_str(), "r");
    char hex[41] = {};
    EXPECT_EQ(std::fread(hex, 1, 40, pipe), 40u);
    ::pclose(pipe);
    fs::remove(file);
    return hex;
}

class ModelDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "models-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        body_ = modelBytes(3'000'000, 7);
        entry_.name = "test";
        entry_.file = "ggml-test.bin";
        entry_.url = entry_.file;
        entry_.size = body_.size();
        entry_.sha1 = sha1sum(dir_, body_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The message of the PlatformError that download throws.
    std::string failureOf(const std::string& url, std::stop_token stop = {}) {
        try {
            downloadModel(entry_, url, folder(), {}, stop);
        } catch (const PlatformError& error) {
            return error.what();
        }
        ADD_FAILURE() << "no failure";
        return {};
    }

    ModelFolder folder() const { return ModelFolder(dir_ / "Models"); }
    // A catalogue of the one entry the body is the model of.
    ModelCatalog catalogOfBody() const {
        std::string why;
        return *ModelCatalog::parse(
            "[{\"name\":\"test\",\"file\":\"ggml-test.bin\",\"url\":\"ggml-test.bin\","
            "\"size\":" +
                std::to_string(body_.size()) + ",\"sha1\":\"" + *entry_.sha1 + "\"}]",
            why);
    }

    fs::path dir_;
    std::string body_;
    ModelEntry entry_;
};

TEST_F(ModelDownloadTest, DownloadsVerifiesAndPlacesTheModelWithProgress) {
    LoopbackServer server(body_);
    std::vector<DownloadProgress> reports;
    downloadModel(entry_, server.url(), folder(),
                  [&](const DownloadProgress& p) { reports.push_back(p); }, {},
                  {std::chrono::milliseconds(0), std::chrono::seconds(60)});
    EXPECT_EQ(readAll(folder().pathOf(entry_)), body_);
    EXPECT_FALSE(fs::exists(folder().partPathOf(entry_)));
    EXPECT_TRUE(folder().isInstalled(entry_));
    ASSERT_GE(reports.size(), 2u);
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1].received, reports[i].received);
    EXPECT_EQ(reports.back().received, body_.size());
    EXPECT_EQ(reports.back().total, body_.size());
    EXPECT_EQ(reports.back().percent(), 100.0);
}

TEST_F(ModelDownloadTest, AnInterruptedDownloadResumesWithARangeRequest) {
    LoopbackServer server(body_);
    server.setMode(LoopbackServer::Mode::cutAt, 1'000'000);
    const std::string message = failureOf(server.url());
    EXPECT_NE(message.find("モデル test のダウンロードが途中で切れました"), std::string::npos)
        << message;
    EXPECT_FALSE(fs::exists(folder().pathOf(entry_)));
    EXPECT_EQ(fs::file_size(folder().partPathOf(entry_)), 1'000'000u);

    server.setMode(LoopbackServer::Mode::serve);
    downloadModel(entry_, server.url(), folder(), {}, {});
    EXPECT_EQ(server.ranges().back(), "bytes=1000000-");
    EXPECT_EQ(readAll(folder().pathOf(entry_)), body_);
    EXPECT_FALSE(fs::exists(folder().partPathOf(entry_)));
}

// Each failure gives one message naming the model, and leaves nothing under the final name.
TEST_F(ModelDownloadTest, FailuresLeaveNoModelUnderItsName) {
    LoopbackServer server(body_);
    int closedPort = 0;
    {
        LoopbackServer gone("");
        closedPort = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string url;
        std::string said;
        bool keepsPart;
    };
    const Case cases[] = {
        {"checksum mismatch", [&] { server.setBody(modelBytes(body_.size(), 8)); }, server.url(),
         "のチェックサムが一致しません", false},
        {"not found", [&] { server.setMode(LoopbackServer::Mode::notFound); }, server.url(),
         "（サーバーがエラーを返しました（HTTP 404 見つかりません））", false},
        {"connection refused", [] {},
         "http://127.0.0.1:" + std::to_string(closedPort) + "/ggml-test.bin",
         "（サーバーに接続できません）", false},
        {"plain http elsewhere", [] {}, "http://example.invalid/ggml-test.bin",
         "この配布元からはモデルをダウンロードできません", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setBody(body_);
        server.setMode(LoopbackServer::Mode::serve);
        fs::remove_all(dir_ / "Models");
        c.arrange();
        const std::string message = failureOf(c.url);
        EXPECT_NE(message.find("test"), std::string::npos) << message;
        EXPECT_NE(message.find(c.said), std::string::npos) << message;
        // The reason is Japanese: libcurl's own English text stays out.
        EXPECT_EQ(message.find("onnect"), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(folder().pathOf(entry_)));
        if (!c.keepsPart) {
            EXPECT_FALSE(fs::exists(folder().partPathOf(entry_)) &&
                         fs::file_size(folder().partPathOf(entry_)) > 0);
        }
    }
}

TEST_F(ModelDownloadTest, AFullDiskGivesOneMessageWithThePath) {
    LoopbackServer server(body_);
    // A file-size limit makes writes past it fail as a full disk does.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 500'000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string message = failureOf(server.url());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_NE(message.find("モデルを書き込み"), std::string::npos) << message;
    EXPECT_NE(message.find("（ファイルが大きすぎます）"), std::string::npos) << message;
    EXPECT_NE(message.find(folder().partPathOf(entry_).string()), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(folder().pathOf(entry_)));
}

// A server that sends a few bytes a second never finishes either: it counts as stalled.
TEST_F(ModelDownloadTest, AServerThatTricklesFailsAsStalled) {
    LoopbackServer server(body_);
    server.setMode(LoopbackServer::Mode::trickle, 1000);
    std::stop_source stop;
    auto done = std::async(std::launch::async, [&] {
        try {
            downloadModel(entry_, server.url(), folder(), {}, stop.get_token(),
                          {std::chrono::milliseconds(0), std::chrono::seconds(2)});
        } catch (const PlatformError& error) {
            return std::string(error.what());
        }
        return std::string("(downloaded)");
    });
    const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) stop.request_stop();
    const std::string message = done.get();
    ASSERT_TRUE(ended) << "a trickling server held the download";
    EXPECT_NE(message.find("2 秒間データがほとんど届きません"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(folder().pathOf(entry_)));
}

// A model that cannot fit on the disk is not begun.
TEST_F(ModelDownloadTest, AModelLargerThanTheFreeSpaceIsRefusedBeforeDownloading) {
    LoopbackServer server(body_);
    entry_.size = std::uint64_t{1} << 50;  // a petabyte, as a damaged catalogue may say
    const std::string message = failureOf(server.url());
    EXPECT_NE(message.find("ディスクの空き容量が足りない"), std::string::npos) << message;
    EXPECT_NE(message.find(folder().partPathOf(entry_).string()), std::string::npos) << message;
    EXPECT_TRUE(server.ranges().empty()) << "a request was made";
}

TEST_F(ModelDownloadTest, AStopCancelsADownloadFromAStalledServer) {
    LoopbackServer server(body_);
    server.setMode(LoopbackServer::Mode::stall, 200'000);
    std::stop_source stop;
    std::promise<void> arrived;
    bool told = false;
    auto done = std::async(std::launch::async, [&] {
        downloadModel(entry_, server.url(), folder(),
                      [&](const DownloadProgress& p) {
                          if (p.received > 0 && !told) {
                              told = true;
                              arrived.set_value();
                          }
                      },
                      stop.get_token(), {std::chrono::milliseconds(0), std::chrono::seconds(600)});
    });
    arrived.get_future().wait();
    stop.request_stop();
    EXPECT_THROW(done.get(), CancellationError);
    EXPECT_FALSE(fs::exists(folder().pathOf(entry_)));
    // What came stays for the next attempt to go on from.
    EXPECT_EQ(fs::file_size(folder().partPathOf(entry_)), 200'000u);
}

TEST(ModelUrl, OnlyHttpsOrLoopbackHttpMayBeFetched) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", true},
        {"http://127.0.0.1:8080/ggml-base.bin", true},
        {"http://127.5.0.1/ggml-base.bin", true},
        {"http://localhost/ggml-base.bin", true},
        {"http://[::1]:9/ggml-base.bin", true},
        {"http://example.com/ggml-base.bin", false},
        {"http://128.0.0.1/ggml-base.bin", false},
        {"ftp://127.0.0.1/ggml-base.bin", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isAllowedModelUrl(c.url), c.allowed) << c.url;
}

TEST(ModelProgressText, ShowsBytesPercentAndTimeLeft) {
    DownloadProgress p{12'300'000, 147'951'465, 1'000'000};
    EXPECT_EQ(downloadProgressText("base", p),
              "モデル base をダウンロード中 12.3 MB / 148.0 MB（8%）残り 2分16秒");
    p.bytesPerSecond = 0;
    EXPECT_EQ(downloadProgressText("base", p),
              "モデル base をダウンロード中 12.3 MB / 148.0 MB（8%）");
}

TEST_F(ModelDownloadTest, ImportChecksTheMagicTheSizeAndTheChecksumAndCopiesAtomically) {
    const ModelCatalog catalog = catalogOfBody();
    const fs::path mine = dir_ / "my-model.bin";
    struct Case {
        const char* name;
        std::string bytes;
        std::string said;  // empty: imported
    };
    std::string noMagic = body_;
    noMagic.replace(0, 4, "ABCD");
    std::string oneByte = body_;
    oneByte[body_.size() / 2] ^= 1;
    const Case cases[] = {
        {"the catalogue's file", body_, ""},
        {"one byte changed", oneByte, "チェックサムが一致しません"},
        {"another model of the size", "GGUF" + body_.substr(4), "チェックサムが一致しません"},
        {"no model", noMagic, "ggml / gguf 形式"},
        {"a size no entry has", body_.substr(0, body_.size() - 1), "大きさのモデルではありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "Models");
        std::ofstream(mine, std::ios::binary) << c.bytes;
        if (c.said.empty()) {
            EXPECT_EQ(folder().importModel(mine, catalog).name, "test");
            EXPECT_EQ(readAll(folder().pathOf(entry_)), c.bytes);
            EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Models"), {}), 1);
            EXPECT_TRUE(folder().remove(entry_));
            EXPECT_FALSE(fs::exists(folder().pathOf(entry_)));
        } else {
            try {
                folder().importModel(mine, catalog);
                ADD_FAILURE() << "imported";
            } catch (const TranscribeError& error) {
                EXPECT_NE(error.errorDescription().value_or("").find(c.said), std::string::npos)
                    << error.errorDescription().value_or("");
            }
            EXPECT_FALSE(fs::exists(folder().pathOf(entry_)));
            // Nor is a temporary copy left behind.
            EXPECT_TRUE(!fs::exists(dir_ / "Models") || fs::is_empty(dir_ / "Models"));
        }
    }
}

// An import killed halfway (by the kernel, at a file-size limit) leaves no hidden copy
// of gigabytes behind in the models folder.
TEST_F(ModelDownloadTest, AnImportKilledHalfwayLeavesNothingInTheFolder) {
    const ModelCatalog catalog = catalogOfBody();
    const fs::path mine = dir_ / "my-model.bin";
    std::ofstream(mine, std::ios::binary) << body_;
    folder().create();
    ASSERT_TRUE(test::killedWhileWriting([&] { folder().importModel(mine, catalog); }));
    for (const auto& left : fs::directory_iterator(dir_ / "Models")) ADD_FAILURE() << left.path();
}

TEST_F(ModelDownloadTest, AFifoToImportIsRefusedWithoutWaitingForAWriter) {
    const ModelCatalog catalog = catalogOfBody();
    const fs::path fifo = dir_ / "ggml-test.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto imported = std::async(std::launch::async, [&] {
        try {
            folder().importModel(fifo, catalog);
        } catch (const TranscribeError& error) {
            return error.errorDescription().value_or("");
        }
        return std::string("imported");
    });
    if (imported.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Unblock the open so that the test ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "the import waits on the FIFO";
    }
    EXPECT_NE(imported.get().find("通常のファイルではありません"), std::string::npos);
}

// A model of one's own: whisper.cpp's own test model of random weights (which the real
// whisper.cpp loads: the runner's tests run it) and the source's voice-activity model,
// each under a catalogue entry of its size whose checksum it does not have; then the
// same files with one field of a header damaged as whisper.cpp's loaders would take it
// to abort, to read a billion words or to allocate gigabytes.
TEST_F(ModelDownloadTest, AModelOfOnesOwnIsImportedOnlyWhenAskedAndOnlyWithAHeaderWhisperCanLoad) {
    if (!test::canWriteWhisperModel()) GTEST_SKIP() << "no whisper vocabulary";
    const fs::path speech = dir_ / "speech.bin";
    ASSERT_TRUE(test::writeWhisperModel(speech));
    const fs::path vad = dir_ / "vad.bin";
    fs::copy_file(KOTOVANE_WHISPER_TEST_VAD, vad);
    const auto entryFor = [](const char* name, const fs::path& file, const char* kind) {
        return std::string("{\"name\":\"") + name + "\",\"file\":\"ggml-" + name +
               ".bin\",\"url\":\"x\",\"size\":" + std::to_string(fs::file_size(file)) +
               ",\"kind\":\"" + kind + "\",\"sha1\":\"" + std::string(40, '0') + "\"}";
    };
    std::string why;
    const auto catalog = ModelCatalog::parse("[" + entryFor("mine", speech, "speech") + "," +
                                                 entryFor("vad", vad, "voice-activity") + "]",
                                             why);
    ASSERT_TRUE(catalog) << why;

    struct Case {
        const char* name;
        const fs::path* file;
        std::uint64_t at;  // the field damaged; 0: none
        std::int32_t value;
        std::string said;  // empty: imported
    };
    const std::uint64_t tensor = test::firstTensorAt(speech);
    const Case cases[] = {
        {"the speech model", &speech, 0, 0, ""},
        {"the voice-activity model", &vad, 0, 0, ""},
        {"a text context of any size", &speech, test::kTextContextAt, 448 * 1000,
         "文字の文脈の長さ"},
        {"heads that do not divide the width", &speech, test::kAudioHeadsAt, 5,
         "エンコーダーのヘッドの数"},
        {"a file type of no quantisation", &speech, test::kFileTypeAt, 5, "ファイルの型"},
        {"a billion words", &speech, test::kVocabularyCountAt, 1 << 30, "語彙の数"},
        {"a word of two gigabytes", &speech, test::kVocabularyCountAt + 4, 0x7fffffff,
         "語彙が正しくありません"},
        {"a tensor of five dimensions", &speech, tensor, 5, "次元の数"},
        {"a tensor name of a gigabyte", &speech, tensor + 4, 1 << 30, "名前の長さ"},
        {"a tensor type of no meaning", &speech, tensor + 8, 99, "テンソルの型"},
        {"a tensor past the end", &speech, tensor + 12, 1 << 24, "テンソル"},
        {"a detector's name of two gigabytes", &vad, 4, 0x7fffffff, "種類の名前"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "Models");
        const fs::path mine = dir_ / "mine.bin";
        fs::copy_file(*c.file, mine, fs::copy_options::overwrite_existing);
        if (c.at) test::patchField(mine, c.at, c.value);
        const std::string expectedName = c.file == &vad ? "vad" : "mine";
        // The catalogue's checksum is not the file's: refused unless asked for as one's own.
        try {
            folder().importModel(mine, *catalog);
            ADD_FAILURE() << "imported without --own";
        } catch (const TranscribeError& error) {
            EXPECT_NE(error.errorDescription().value_or("").find("--own"), std::string::npos);
        }
        if (c.said.empty()) {
            EXPECT_EQ(folder().importModel(mine, *catalog, ModelOrigin::own).name, expectedName);
            EXPECT_EQ(readAll(dir_ / "Models" / ("ggml-" + expectedName + ".bin")), readAll(mine));
            continue;
        }
        try {
            folder().importModel(mine, *catalog, ModelOrigin::own);
            ADD_FAILURE() << "imported";
        } catch (const TranscribeError& error) {
            const std::string message = error.errorDescription().value_or("");
            EXPECT_NE(
                message.find("whisper.cpp が読み込めるモデルではありません: " + mine.string()),
                std::string::npos)
                << message;
            EXPECT_NE(message.find(c.said), std::string::npos) << message;
        }
        EXPECT_TRUE(fs::is_empty(dir_ / "Models"));
    }
}

TEST(ModelCatalogParse, RejectsWhatIsNoCatalogue) {
    const std::string good =
        R"({"name":"base","file":"ggml-base.bin","url":"ggml-base.bin","size":5,"sha1":"465707469ff3a37a2b9b8d8f89f2f99de7299dac"})";
    struct Case {
        const char* name;
        std::string json;
        bool valid;
    };
    const Case cases[] = {
        {"one entry with unknown members",
         R"([{"name":"base","file":"ggml-base.bin","url":"ggml-base.bin","size":5,"sha1":"465707469FF3A37A2B9B8D8F89F2F99DE7299DAC","note":"x"}])",
         true},
        {"sha256 instead of sha1",
         R"([{"name":"b","file":"b.bin","url":"https://h/b.bin","size":5,"sha256":")" +
             std::string(64, 'a') + R"("}])",
         true},
        {"a voice-activity model",
         R"([{"name":"v","file":"v.bin","url":"v.bin","size":5,"kind":"voice-activity","sha1":")" +
             std::string(40, 'a') + R"("}])",
         true},
        {"a kind of no meaning",
         R"([{"name":"v","file":"v.bin","url":"v.bin","size":5,"kind":"vad","sha1":")" +
             std::string(40, 'a') + R"("}])",
         false},
        {"not an array", good, false},
        {"no checksum", R"([{"name":"b","file":"b.bin","url":"b.bin","size":5}])", false},
        {"short sha1", R"([{"name":"b","file":"b.bin","url":"b.bin","size":5,"sha1":"abc"}])",
         false},
        {"file with a folder",
         R"([{"name":"b","file":"../b.bin","url":"b.bin","size":5,"sha1":")" +
             std::string(40, 'a') + R"("}])",
         false},
        {"size zero",
         R"([{"name":"b","file":"b.bin","url":"b.bin","size":0,"sha1":")" + std::string(40, 'a') +
             R"("}])",
         false},
        {"a name twice", "[" + good + "," + good + "]", false},
        {"truncated", "[" + good, false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(ModelCatalog::parse(c.json, why).has_value(), c.valid) << c.name << ": " << why;
    }
    std::string why;
    const auto catalog = ModelCatalog::parse(cases[0].json, why);
    EXPECT_EQ(catalog->entries().at(0).sha1, "465707469ff3a37a2b9b8d8f89f2f99de7299dac");
    EXPECT_EQ(catalog->urlOf(catalog->entries().at(0)),
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin");
}

TEST(ModelCatalogShipped, ListsThePublishedModelsAndFollowsTheEnvironment) {
    const ModelCatalog shipped = ModelCatalog::builtIn();
    for (const char* name : {"tiny", "tiny.en", "base", "base.en", "small", "small.en", "medium",
                             "medium.en", "large-v3-turbo"}) {
        const ModelEntry* entry = shipped.find(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->file, "ggml-" + std::string(name) + ".bin");
        EXPECT_TRUE(entry->sha1.has_value());
    }
    EXPECT_EQ(shipped.find("base")->size, 147951465u);
    EXPECT_EQ(shipped.find("base")->kind, ModelKind::speech);
    // The voice-activity model installed with the program, for builds without it.
    const ModelEntry* vad = shipped.find("silero-v6.2.0");
    ASSERT_NE(vad, nullptr);
    EXPECT_EQ(vad->kind, ModelKind::voiceActivity);
    EXPECT_EQ(vad->file, "ggml-silero-v6.2.0.bin");
    EXPECT_EQ(vad->size, 885098u);

    std::string pattern = (fs::temp_directory_path() / "catalog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path file = fs::path(pattern) / "catalog.json";
    std::ofstream(file) << R"([{"name":"x","file":"x.bin","url":"m/x.bin","size":1,"sha1":")" +
                               std::string(40, 'b') + R"("}])";
    ::setenv("KOTOVANE_MODEL_CATALOG", file.c_str(), 1);
    ::setenv("KOTOVANE_MODEL_URL", "http://127.0.0.1:1/base", 1);
    const ModelCatalog replaced = ModelCatalog::load();
    ::unsetenv("KOTOVANE_MODEL_CATALOG");
    ::unsetenv("KOTOVANE_MODEL_URL");
    ASSERT_EQ(replaced.entries().size(), 1u);
    EXPECT_EQ(replaced.urlOf(replaced.entries()[0]), "http://127.0.0.1:1/base/m/x.bin");
    fs::remove_all(pattern);
}

}  // namespace
}  // namespace kotovane

namespace kotovane {

// One shared copy of the models for a cluster's nodes: an absolute KOTOVANE_MODELS_DIR
// wins over the data folder; anything else is not a folder to trust and is ignored.
TEST(ModelFolderDefault, FollowsKotovaneModelsDirWhenItIsAbsolute) {
    const kotovane::test::ScopedEnv data("XDG_DATA_HOME", "/data/home");
    struct Case {
        std::optional<std::string> value;
        std::filesystem::path expected;
    };
    for (const Case& c : {Case{std::nullopt, "/data/home/Kotovane/Models"},
                          Case{"/shared/models/", "/shared/models/"},
                          Case{"relative/models", "/data/home/Kotovane/Models"},
                          Case{"", "/data/home/Kotovane/Models"}}) {
        const kotovane::test::ScopedEnv models("KOTOVANE_MODELS_DIR", c.value);
        EXPECT_EQ(defaultModelsDirectory(), c.expected) << c.value.value_or("(unset)");
    }
}

// Each group of libcurl's codes in its words; what libcurl says follows only for a rare
// code, and an HTTP status is named with its meaning.
TEST(NetworkFailureText, LibcurlCodesReadInJapanese) {
    const struct {
        CURLcode code;
        long status;
        std::string text;
    } cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0,
         "サーバー名を解決できません（ネットワークの接続を確認してください）"},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, "プロキシのサーバー名を解決できません"},
        {CURLE_COULDNT_CONNECT, 0, "サーバーに接続できません"},
        {CURLE_OPERATION_TIMEDOUT, 0, "サーバーからの応答がありません（時間切れ）"},
        {CURLE_SSL_CONNECT_ERROR, 0, "安全な接続（TLS）を確立できません"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "サーバーの証明書を確認できません"},
        {CURLE_SSL_CACERT_BADFILE, 0, "サーバーの証明書を確認できません"},
        {CURLE_HTTP_RETURNED_ERROR, 404, "サーバーがエラーを返しました（HTTP 404 見つかりません）"},
        {CURLE_HTTP_RETURNED_ERROR, 403,
         "サーバーがエラーを返しました（HTTP 403 アクセスが拒否されました）"},
        {CURLE_HTTP_RETURNED_ERROR, 503,
         "サーバーがエラーを返しました（HTTP 503 サービスが一時的に利用できません）"},
        {CURLE_HTTP_RETURNED_ERROR, 599,
         "サーバーがエラーを返しました（HTTP 599 サーバー側のエラー）"},
        {CURLE_HTTP_RETURNED_ERROR, 418, "サーバーがエラーを返しました（HTTP 418）"},
        {CURLE_TOO_MANY_REDIRECTS, 0, "転送先の案内が多すぎます"},
        {CURLE_RECV_ERROR, 0, "受信中に接続が切れました"},
        {CURLE_GOT_NOTHING, 0, "受信中に接続が切れました"},
        {CURLE_SEND_ERROR, 0, "送信中に接続が切れました"},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, "このアドレスの形式には対応していません"},
        {CURLE_URL_MALFORMAT, 0, "アドレスが正しくありません"},
        {CURLE_BAD_CONTENT_ENCODING, 0,
         std::string("ネットワークのエラー（") + curl_easy_strerror(CURLE_BAD_CONTENT_ENCODING) +
             "）"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            networkFailureText(networkFailureOf(c.code), c.status, curl_easy_strerror(c.code)),
            c.text)
            << curl_easy_strerror(c.code);
    }
}

}  // namespace kotovane
