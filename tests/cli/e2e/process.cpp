// Runs the built program as a child process, through pipes or a
// pseudo-terminal, with every wait bounded in time.
#include "process.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace ov_cli_test {

namespace {

using Clock = std::chrono::steady_clock;

// Builds the null-terminated pointer array that execv needs. The pointers point into argv's own
// strings, so argv must outlive the result and stay unchanged until exec.
std::vector<char *> c_argv(const std::vector<std::string> &argv) {
    std::vector<char *> out;
    for (const std::string &a : argv) out.push_back(const_cast<char *>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// In the child, after the pipes are in place.
void apply(const Redirect &redirect, int fd, int flags) {
    // Pipe leaves fd as the pipe just placed. Closed closes it, so the child runs without that
    // stream. File opens the path with the given flags, without O_CREAT, so the file must exist,
    // and moves it onto fd. If the open fails, the child exits with 126, which sets it apart from
    // the 127 used when execv fails.
    if (redirect.kind == Redirect::Kind::Closed) {
        close(fd);
    } else if (redirect.kind == Redirect::Kind::File) {
        const int opened = open(redirect.path.c_str(), flags);
        if (opened < 0) _exit(126);
        dup2(opened, fd);
        close(opened);
    }
}

// Gives the code of a normal exit and -1 for anything else, such as death by signal, matching
// Outcome::status.
int exit_status(int wstatus) {
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Clamped at 0 because poll would treat a negative timeout as waiting forever.
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

Outcome run_process(const std::vector<std::string> &argv, std::string_view input,
                    std::chrono::milliseconds limit, const Redirect &in_redirect,
                    const Redirect &out_redirect) {
    // With close-on-exec on all six ends, the child keeps after exec only the copies dup2 puts on
    // 0, 1 and 2, since dup2 clears the flag on the copy.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    auto args = c_argv(argv);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A group of its own, so a timeout ends whatever the child started.
        setpgid(0, 0);
        // The pipes go in first so that apply can then replace standard input or output with a
        // file or close it.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        apply(in_redirect, 0, O_RDONLY);
        apply(out_redirect, 1, O_WRONLY);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent drops the child's ends, so its reads see end of file once the child and
    // everything it started have closed theirs.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Writes never block, so a child that reads slowly cannot stall the loop. SIGPIPE is ignored,
    // so writing to a child that has stopped reading returns an error instead of killing the test.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::signal(SIGPIPE, SIG_IGN);

    Outcome outcome;
    const auto deadline = Clock::now() + limit;
    std::size_t written = 0;
    int in_fd = in[1];
    // With no input, standard input closes at once and the child reads end of file straight away.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true, timed_out = false;
    // The loop ends only when both output streams reach end of file. A pollfd whose descriptor is
    // -1 is skipped by poll, which is how finished streams and the spent input drop out.
    while (out_open || err_open) {
        std::array<pollfd, 3> fds{{{out_open ? out[0] : -1, POLLIN, 0},
                                   {err_open ? err[0] : -1, POLLIN, 0},
                                   {in_fd, POLLOUT, 0}}};
        const int ready = poll(fds.data(), fds.size(), remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // Zero ready descriptors means the deadline passed. Any poll error other than EINTR is
        // counted as a timeout too.
        if (ready <= 0) {
            timed_out = true;
            break;
        }
        std::array<char, 4096> buffer;
        // Each stream gets at most one 4096-byte read per round. A hangup also sets revents, and
        // the read then returns 0, which marks that stream finished.
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            const ssize_t n = read(fds[k].fd, buffer.data(), buffer.size());
            if (n > 0) {
                (k == 0 ? outcome.out : outcome.err)
                    .append(buffer.data(), static_cast<std::size_t>(n));
            } else {
                (k == 0 ? out_open : err_open) = false;
            }
        }
        // Writes as much of the rest as the pipe will take. If write takes 65536 of 100000 bytes,
        // written becomes 65536 and the next POLLOUT continues from there.
        if (in_fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out[0]);
    close(err[0]);
    // The negative pid signals the whole group made by setpgid in the child.
    if (timed_out) kill(-pid, SIGKILL);
    int wstatus = 0;
    rusage usage{};
    // wait4 reaps the child and gives its resource use, whose ru_maxrss becomes max_rss_kib.
    wait4(pid, &wstatus, 0, &usage);
    outcome.status = timed_out ? -1 : exit_status(wstatus);
    outcome.max_rss_kib = usage.ru_maxrss;
    return outcome;
}

// forkpty makes the child a session leader whose standard streams are the terminal's slave side,
// with the given size. The parent keeps the master side in fd_.
PtyProcess::PtyProcess(const std::vector<std::string> &argv, unsigned short columns, unsigned short rows,
                       const std::vector<std::string> &env) {
    auto args = c_argv(argv);
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        // The changes apply only in the child before exec, so the test's own environment stays as
        // it was. An entry without "=" unsets that name.
        for (const std::string &entry : env) {
            const std::size_t equals = entry.find('=');
            if (equals == std::string::npos)
                unsetenv(entry.c_str());
            else
                setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        execv(args[0], args.data());
        _exit(127);
    }
}

// A child not yet reaped by wait_exit is killed and reaped here, so it never outlives the object.
PtyProcess::~PtyProcess() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
}

// Loops over partial writes and stops silently on an error or a zero-byte write.
void PtyProcess::send(std::string_view keys) {
    while (!keys.empty()) {
        const ssize_t n = write(fd_, keys.data(), keys.size());
        if (n <= 0) return;
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Makes one bounded wait and at most one read of up to 4096 bytes into output_. It returns false
// on timeout, error or end of file.
bool PtyProcess::read_some(std::chrono::milliseconds limit) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return false;
    std::array<char, 4096> buffer;
    const ssize_t n = read(fd_, buffer.data(), buffer.size());
    if (n <= 0) return false;
    output_.append(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

// The whole of output_ is searched each round, so a needle split across two reads is still found.
// The waits run in slices of at most 100 ms, so the deadline is checked often.
bool PtyProcess::wait_for(std::string_view needle, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (output_.find(needle) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        read_some(std::chrono::milliseconds(std::min(100, remaining_ms(deadline))));
    }
    return true;
}

// One deadline covers both stages: the prompt wait may use the full limit, and the mode check uses
// what is left. Reading in between keeps the child's output moving while its terminal mode is
// checked through fd_.
bool PtyProcess::wait_for_editor(std::string_view prompt, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    if (!wait_for(prompt, limit)) return false;
    for (;;) {
        termios mode{};
        if (tcgetattr(fd_, &mode) == 0 && (mode.c_lflag & ICANON) == 0) return true;
        if (Clock::now() >= deadline) return false;
        read_some(std::chrono::milliseconds(10));
    }
}

// Each round reads for up to 20 ms, then checks without blocking whether the child ended. After it
// has ended, output is drained until a read comes back empty.
int PtyProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int wstatus = 0;
        // Drain output so the child never blocks on a full terminal.
        read_some(std::chrono::milliseconds(20));
        const pid_t done = waitpid(pid_, &wstatus, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            while (read_some(std::chrono::milliseconds(20))) {
            }
            return exit_status(wstatus);
        }
        if (Clock::now() >= deadline) return -1;
    }
}

}  // namespace ov_cli_test
