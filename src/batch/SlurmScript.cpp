/*
 * Checks the Slurm options, builds the text of the job array script and runs outside programs such
 * as sbatch. slurmScript copies the option values into the "#SBATCH" lines as they are, so
 * slurmOptionError must have accepted them first; the words of the command are quoted instead.
 * submitScript goes through runProgram, which starts a child without a shell, collects its output
 * and turns a failed start or exit into an exception.
 */
#include "batch/SlurmScript.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/Errors.h"
#include "core/PlatformText.h"
#include "core/UniqueFd.h"

extern char** environ;

namespace kotovane::batch {

namespace {

// Letters and digits pass without being listed; allowed names the punctuation accepted besides
// them. Empty text is refused.
bool allOf(std::string_view text, std::string_view allowed) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!std::isalnum(c) && allowed.find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    }
    return true;
}

// "30", "30:00", "1:00:00", "2-0", "2-00:00:00" and the like: digits, ':' and one '-'.
bool isSlurmTime(std::string_view text) {
    if (text.empty() || text.size() > 16) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != ':' && c != '-') return false;
    }
    // A digit at both ends refuses forms such as ":30" and "2-".
    return std::isdigit(static_cast<unsigned char>(text.front())) &&
           std::isdigit(static_cast<unsigned char>(text.back()));
}

// Digits, then at most one upper-case unit letter: "800M" splits into "800" and "M", while "4GB",
// "4g" and "G" are refused.
bool isSlurmMemory(std::string_view text) {
    if (text.empty() || text.size() > 16) return false;
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0) return false;
    const std::string_view unit = text.substr(digits);
    return unit.empty() || unit == "K" || unit == "M" || unit == "G" || unit == "T";
}

}  // namespace

// Reports the first option that fails, in the order below; an optional one that is not set passes.
std::optional<std::string> slurmOptionError(const SlurmOptions& options) {
    if (options.partition && !allOf(*options.partition, "_-.,"))
        return "--partition の値が正しくありません: " + *options.partition;
    if (options.account && !allOf(*options.account, "_-."))
        return "--account の値が正しくありません: " + *options.account;
    if (options.time && !isSlurmTime(*options.time))
        return "--time の値が正しくありません（例: 30、1:00:00、2-00:00:00）: " + *options.time;
    if (options.mem && !isSlurmMemory(*options.mem))
        return "--mem の値が正しくありません（例: 4G、800M）: " + *options.mem;
    if (options.cpusPerTask < 1 || options.cpusPerTask > 4096)
        return std::string("--cpus-per-task は 1 以上の数です");
    if (options.arrayLimit && *options.arrayLimit < 1)
        return std::string("--array-limit は 1 以上の数です");
    if (options.filesPerTask < 1) return std::string("--files-per-task は 1 以上の数です");
    return std::nullopt;
}

std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped
            // quote added and a new one opened: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string slurmScript(const SlurmOptions& options, std::size_t tasks,
                        const std::vector<std::string>& command) {
    std::string script = "#!/bin/sh\n";
    script += "#SBATCH --job-name=kotovane\n";
    // Array ranges include both ends: 3 tasks give "0-2", and with a limit of 2 the line ends in
    // "0-2%2". No tasks still gives "0-0", which keeps tasks - 1 from wrapping around.
    script += "#SBATCH --array=0-" + std::to_string(tasks > 0 ? tasks - 1 : 0);
    if (options.arrayLimit) script += "%" + std::to_string(*options.arrayLimit);
    script += "\n";
    script += "#SBATCH --cpus-per-task=" + std::to_string(options.cpusPerTask) + "\n";
    if (options.partition) script += "#SBATCH --partition=" + *options.partition + "\n";
    if (options.time) script += "#SBATCH --time=" + *options.time + "\n";
    if (options.mem) script += "#SBATCH --mem=" + *options.mem + "\n";
    if (options.account) script += "#SBATCH --account=" + *options.account + "\n";
    // A task that is preempted or whose node fails runs again; every window it saved
    // stays saved, so it goes on from its last one. Its log is appended to, not replaced.
    script += "#SBATCH --requeue\n";
    script += "#SBATCH --open-mode=append\n";
    // Slurm puts the array's job id for %A and the task number for %a, so each task has a log of
    // its own. The name is relative, which places the logs in the folder sbatch is run from.
    script += "#SBATCH --output=task-%A_%a.log\n";
    script += "\n";
    // exec: Slurm's SIGTERM (scancel, time limit, preemption) reaches the batch itself,
    // which stops after saving what it has.
    script += "exec";
    for (const std::string& word : command) script += " " + shellQuoted(word);
    script += "\n";
    return script;
}

std::string runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder) {
    int pipe[2];
    // With O_CLOEXEC the child keeps only the copies made by dup2 below. An inherited write end in
    // some other child started meanwhile would hold back the end of the output.
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw PlatformError::fromErrno("パイプを作成", program, errno);
    UniqueFd readEnd(pipe[0]);
    UniqueFd writeEnd(pipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go into one pipe, so a single read loop drains them and neither can fill
    // up unread while the other is waited for.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    // A program that asks for input sees the end of the file at once instead of waiting on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must be complete before this loop and stay
    // unchanged until the spawn; adding to it could move them.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy has to be closed before reading: while any write end is open, read never
    // reports the end and the loop below would not finish.
    writeEnd.close();
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (spawned != 0) {
        throw TranscribeError(program + " を実行できません（" + systemErrorText(spawned) + "）");
    }
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    // Waiting comes after the output is drained; a child with more to write than the pipe holds
    // would otherwise block while the parent waits for it. A wait interrupted by a signal is
    // repeated.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
            output.pop_back();
        throw TranscribeError(program + " が失敗しました: " + output);
    }
    return output;
}

bool onPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    // Without a PATH in the environment, the usual system folders are searched.
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry, as in "/bin::/usr/bin", is passed over and not taken as the current
        // folder.
        if (folder.empty()) continue;
        const std::string candidate = std::string(folder) + "/" + std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string submitScript(const std::filesystem::path& script, const std::filesystem::path& folder) {
    std::string output = runProgram("sbatch", {"--parsable", script.string()}, folder);
    // "<id>" or "<id>;<cluster>", then a newline.
    const auto end = output.find_first_of(";\n");
    // "123;main" and a newline give "123". If neither separator is there, end is npos and the
    // whole output is kept for the check below.
    std::string id = output.substr(0, end);
    // A space or colon, as in a line of message text, is enough to refuse the answer.
    if (id.empty() || !allOf(id, "_")) {
        throw TranscribeError("sbatch の答えから Slurm のジョブ ID を読み取れません: " + output);
    }
    return id;
}

}  // namespace kotovane::batch
