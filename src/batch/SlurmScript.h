// The sbatch job array script of a batch, its submission and the Slurm commands the
// status asks. Any thread; the commands block.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kotovane::batch {

// What the job array asks of Slurm. The values go into "#SBATCH" lines; slurmOptionError
// refuses anything but their plain forms, so no value can add a line of its own.
struct SlurmOptions {
    std::optional<std::string> partition;
    std::optional<std::string> time;  // "30", "1:00:00", "2-00:00:00"
    std::optional<std::string> mem;   // "4G", "800M", "2048"
    std::optional<std::string> account;
    unsigned cpusPerTask = 4;
    std::optional<unsigned> arrayLimit;  // tasks at once ("%K")
    std::size_t filesPerTask = 1;
};

// Why the options cannot be used (the user's message), or nullopt.
std::optional<std::string> slurmOptionError(const SlurmOptions& options);

// text in single quotes for sh, every byte kept as it is.
std::string shellQuoted(std::string_view text);

// The job array script: tasks 0 … tasks-1, requeued when preempted or when their node
// fails; each task runs command (the program and its arguments) with
// SLURM_ARRAY_TASK_ID and SLURM_CPUS_PER_TASK in its environment.
std::string slurmScript(const SlurmOptions& options, std::size_t tasks,
                        const std::vector<std::string>& command);

// Runs program with arguments (no shell) in folder and returns its standard output; a
// failure to start or a non-zero exit throws TranscribeError naming the program and
// what it wrote on standard error.
std::string runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder = {});

// Whether a program of that name is on PATH.
bool onPath(std::string_view program);

// Submits the script with "sbatch --parsable" from folder (where the task logs go) and
// returns the Slurm job id.
std::string submitScript(const std::filesystem::path& script, const std::filesystem::path& folder);

}  // namespace kotovane::batch
