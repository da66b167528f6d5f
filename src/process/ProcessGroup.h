// A child program started in a process group of its own, so that it and everything
// it starts can be stopped together.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kotovane {

// The one owner of the child: it is always reaped, by finish() or by the destructor,
// which first ends whatever is left of its group. Use from one thread.
class ProcessGroup {
  public:
    // How long the group gets after SIGTERM before SIGKILL follows.
    static constexpr std::chrono::milliseconds terminationGrace{2000};

    // Starts program with the given argv (arguments[0] is the program's name) as the
    // leader of a new process group. descriptors[i] becomes the child's descriptor i
    // (standard input, output and error first, at least those three) and it gets no
    // other descriptor; default signal dispositions, an empty signal mask, and this
    // process's environment and working directory. Throws
    // PlatformError("<role>を起動できません: <program>（…）") when it cannot be started.
    // With diesWithCaller the child is killed (PR_SET_PDEATHSIG) when the thread that
    // starts it ends, and so when this process dies however it dies; that thread must
    // then outlive the child (finish() or the destructor on it), as a thread that ends
    // first takes the child with it.
    ProcessGroup(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 std::vector<int> descriptors, std::string_view role, bool diesWithCaller = false);
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;
    // Terminates the group and reaps the child unless finish() already did. Blocks
    // for at most about twice terminationGrace; never throws.
    ~ProcessGroup();

    pid_t pid() const noexcept { return pid_; }

    // Whether the child has exited. Never blocks; the child stays unreaped (and its
    // process group id reserved) until finish().
    bool hasExited() const;

    // Ends the group: SIGTERM (and SIGCONT) to every member, SIGKILL to what remains after
    // terminationGrace, then reaps the child. Returns its wait status. Blocks until
    // the child is reaped; never throws. Called once; later calls return the status.
    int finish() noexcept;

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace kotovane
