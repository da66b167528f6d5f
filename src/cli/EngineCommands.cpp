/*
 * Reports the speech engines and lists, downloads, imports and removes the whisper models. Both
 * entry points build a SpeechEngines of their own and print from its descriptions, catalogue and
 * folder. The two slow actions, download and import, go through runStoppable: the work runs on a
 * second thread while the calling one waits for its end or for a signal. An exception travels back
 * through an exception_ptr, and the caller turns it and the way the work ended into an exit
 * status.
 */
#include "cli/EngineCommands.h"
#include "cli/Output.h"
#include "cli/SignalWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "core/Errors.h"
#include "core/UniqueFd.h"
#include "jobs/Failure.h"
#include "speech/SpeechEngines.h"
#include "speechmodels/ModelDownload.h"
#include "store/JsonWriter.h"

namespace kotovane::cli {

namespace {

// Why the engine is not available and, when something is missing that can be had,
// how to get it.
std::string reasonText(const EngineStatus& status) {
    // The advice follows only when the whisper program itself is missing; any other gap is
    // explained by the reason alone.
    if (status.missing == EngineGap::Kind::noWhisperProgram)
        return status.reason + "。" + whisperInstallAdvice();
    return status.reason;
}

// Decimal megabytes: 1500000 bytes give 1.5 MB. The largest 64-bit count needs 19 characters, so
// the buffer suffices.
std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

// text as a JSON string, escaped as in the job file.
std::string jsonString(std::string_view text) {
    JsonWriter w(text.size() + 2, "");
    w.string(text);
    return w.take();
}

// Built by hand, with each text passed through jsonString for its quotes and escapes. A comma goes
// before every element but the first.
std::string enginesJson(const std::vector<EngineStatus>& engines) {
    std::string out = "[";
    for (std::size_t i = 0; i < engines.size(); ++i) {
        const EngineStatus& e = engines[i];
        if (i) out += ',';
        out += "{\"name\":" + jsonString(engineName(e.engine)) +
               ",\"title\":" + jsonString(e.title) +
               ",\"available\":" + (e.available ? "true" : "false");
        // program, version and reason are left out when there is nothing to say, not written as
        // null, so a reader has to test for the key.
        if (e.program) out += ",\"program\":" + jsonString(e.program->string());
        if (e.version) out += ",\"version\":" + jsonString(*e.version);
        if (!e.reason.empty()) out += ",\"reason\":" + jsonString(reasonText(e));
        out += ",\"languages\":[";
        for (std::size_t k = 0; k < e.languages.size(); ++k)
            out += (k ? "," : "") + jsonString(e.languages[k]);
        out += "],\"models\":[";
        for (std::size_t k = 0; k < e.models.size(); ++k) {
            const ModelStatus& m = e.models[k];
            // The std::string is needed because two character pointers cannot be joined with +.
            out += std::string(k ? "," : "") + "{\"name\":" + jsonString(m.entry.name) +
                   ",\"file\":" + jsonString(m.entry.file) +
                   ",\"size\":" + std::to_string(m.entry.size) +
                   ",\"installed\":" + (m.installed ? "true" : "false") + "}";
        }
        out += "]}";
    }
    return out + "]\n";
}

void printModels(const SpeechEngines& engines) {
    for (const ModelEntry& entry : engines.catalog().entries()) {
        const bool installed = engines.folder().isInstalled(entry);
        std::printf("%s\t%s\t%s\t%s\n", entry.name.c_str(), megabytes(entry.size).c_str(),
                    installed ? "インストール済み" : "未インストール",
                    engines.folder().pathOf(entry).c_str());
    }
}

// Null means the message is already printed and the caller has only to return a failure. The entry
// comes from the engines' catalogue, so use it only while engines lives.
const ModelEntry* requireModel(const SpeechEngines& engines, const std::string& name) {
    const ModelEntry* entry = engines.catalog().find(name);
    if (!entry)
        printError("モデル一覧にないモデルです: " + escapedField(name) +
                   "（kotovane models list）");
    return entry;
}

// Runs work on a thread of its own while this thread waits for it or for a signal
// (SignalWatch), which requests the stop that work observes. Returns how it ended.
enum class Ended { done, interrupted };
// An exception from work is left in error and not thrown. interrupted says only that a signal came
// before the end was seen; the work may still have finished or failed, so callers look at both.
Ended runStoppable(const std::function<void(std::stop_token)>& work, std::exception_ptr& error) {
    const SignalWatch signals;
    const UniqueFd doneFd(::eventfd(0, EFD_CLOEXEC));
    bool interrupted = false;
    // Declared after the watch and the descriptor, so on any way out the thread is joined before
    // those two are destroyed.
    std::jthread worker([&](std::stop_token stop) {
        try {
            // An exception that left the thread's function would end the program through
            // std::terminate, so it is caught and carried over.
            work(stop);
        } catch (...) {
            error = std::current_exception();
        }
        // An eventfd takes writes of eight bytes. This one wakes the poll below, after success and
        // failure alike, and only once error has been set.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(doneFd.get(), &one, sizeof one);
    });
    for (;;) {
        pollfd watched[2] = {{doneFd.get(), POLLIN, 0}, {signals.descriptor(), POLLIN, 0}};
        if (::poll(watched, signals.descriptor() >= 0 ? 2 : 1, -1) < 0) continue;
        // The end of the work is looked at first, so a signal that arrives in the same turn does
        // not turn finished work into an interrupted one.
        if (watched[0].revents) break;
        if (watched[1].revents && signals.drain()) {
            interrupted = true;
            // Only a request: the loop goes on polling until work has noticed the stop and
            // returned. Further signals repeat it without effect.
            worker.request_stop();
        }
    }
    // After the join, what the worker wrote to error can be read by this thread without a lock.
    worker.join();
    return interrupted ? Ended::interrupted : Ended::done;
}

int download(const SpeechEngines& engines, const ModelEntry& entry) {
    if (engines.folder().isInstalled(entry)) {
        std::fprintf(stderr, "モデル %s はインストール済みです: %s\n", entry.name.c_str(),
                     engines.folder().pathOf(entry).c_str());
        return kSuccess;
    }
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const std::string url = engines.catalog().urlOf(entry);
    std::exception_ptr error;
    const Ended ended = runStoppable(
        [&](std::stop_token stop) {
            downloadModel(
                entry, url, engines.folder(),
                [&](const DownloadProgress& progress) {
                    const std::string line = downloadProgressText(entry.name, progress);
                    // Progress reports come from the download's thread only.
                    std::fprintf(stderr, terminal ? "\r\033[K%s" : "%s\n", line.c_str());
                },
                stop,
                DownloadOptions{terminal ? std::chrono::milliseconds(250)
                                         : std::chrono::milliseconds(5000)});
        },
        error);
    // The rewritten line has no newline of its own, so the next message would otherwise continue
    // it.
    if (terminal) std::fputc('\n', stderr);
    // Looked at before ended. A stopped download shows as CancellationError and gives 130, while a
    // real failure still gives its message and status 1, even if a signal came too.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
            std::fprintf(stderr,
                         "ダウンロードを中断しました。もう一度始めると続きから再開します。\n");
            return kInterrupted;
        } catch (const std::exception& e) {
            printError(userMessage(e));
            return kFailure;
        }
    }
    if (ended == Ended::interrupted) return kInterrupted;
    std::fprintf(stderr, "モデル %s をインストールしました: %s\n", entry.name.c_str(),
                 engines.folder().pathOf(entry).c_str());
    return kSuccess;
}

}  // namespace

int runEngines(const Arguments& arguments) {
    const SpeechEngines engines;
    const std::vector<EngineStatus> statuses = engines.describe();
    if (arguments.json) {
        const std::string out = enginesJson(statuses);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return withStandardOutput(kSuccess);
    }
    for (const EngineStatus& e : statuses) {
        std::string languages;
        for (const std::string& l : e.languages) languages += (languages.empty() ? "" : ", ") + l;
        const std::string name(engineName(e.engine));
        std::printf("%s\t%s\t%s\t%s\n", name.c_str(), e.title.c_str(),
                    e.available ? "利用可能" : "利用不可", languages.c_str());
        if (e.program)
            std::printf("  プログラム: %s%s\n", e.program->c_str(),
                        e.version ? ("（" + *e.version + "）").c_str() : "");
        if (!e.reason.empty()) std::printf("  理由: %s\n", reasonText(e).c_str());
        for (const ModelStatus& m : e.models)
            std::printf("  モデル %s\t%s\t%s\n", m.entry.name.c_str(),
                        megabytes(m.entry.size).c_str(),
                        m.installed ? "インストール済み" : "初回にダウンロード");
    }
    return withStandardOutput(kSuccess);
}

int runModels(const Arguments& arguments) {
    try {
        const SpeechEngines engines;
        const std::string action = arguments.positional.empty() ? "list" : arguments.positional[0];
        if (action == "list") {
            printModels(engines);
            return withStandardOutput(kSuccess);
        }
        // Every action but list takes exactly one operand. This is tested before the action's name
        // is, so an unknown action reaches the message at the end only when it has an operand.
        if (arguments.positional.size() != 2) {
            printError("models " + escapedField(action) +
                       " には名前かファイルを一つ指定してください");
            return kUsage;
        }
        const std::string& operand = arguments.positional[1];
        if (action == "download") {
            const ModelEntry* entry = requireModel(engines, operand);
            return entry ? download(engines, *entry) : kFailure;
        }
        if (action == "import") {
            // Set by the worker and read only after runStoppable has joined it. It stays null if
            // the import throws, so the interruption and the error are dealt with before it is
            // used.
            const ModelEntry* entry = nullptr;
            std::exception_ptr error;
            const ModelOrigin origin =
                arguments.ownModel ? ModelOrigin::own : ModelOrigin::catalogue;
            const Ended ended = runStoppable(
                [&](std::stop_token stop) {
                    entry = &engines.importModel(operand, origin, std::move(stop));
                },
                error);
            // Here the signal is looked at before the error, so whatever exception a stopped
            // import threw is not reported.
            if (ended == Ended::interrupted) {
                std::fprintf(stderr, "モデルの取り込みを中断しました。\n");
                return kInterrupted;
            }
            // Rethrown on this thread into the handler at the end, which prints it and returns a
            // failure.
            if (error) std::rethrow_exception(error);
            std::fprintf(stderr, "モデル %s として取り込みました: %s\n", entry->name.c_str(),
                         engines.folder().pathOf(*entry).c_str());
            return kSuccess;
        }
        if (action == "remove") {
            const ModelEntry* entry = requireModel(engines, operand);
            if (!entry) return kFailure;
            if (!engines.folder().remove(*entry)) {
                printError("モデル " + entry->name + " はインストールされていません");
                return kFailure;
            }
            return kSuccess;
        }
        printError("models の操作は list、download、import、remove です: " + escapedField(action));
        return kUsage;
    } catch (const std::exception& error) {
        printError(userMessage(error));
        return kFailure;
    }
}

}  // namespace kotovane::cli
