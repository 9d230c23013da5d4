// Runs the built program as a child process, through pipes or a
// pseudo-terminal, with every wait bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace ov_cli_test {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;       // exit status; -1 when killed or timed out
    long max_rss_kib = 0;  // peak resident memory of the child and what it waited for
};

// What the child gets as standard input or output instead of the test's
// pipe: a file opened by path, or a closed descriptor.
struct Redirect {
    enum class Kind { Pipe, File, Closed };
    Kind kind = Kind::Pipe;
    std::string path;

    static Redirect file(std::string p) { return {Kind::File, std::move(p)}; }
    static Redirect closed() { return {Kind::Closed, {}}; }
};

// Feeds `input` on standard input, then closes it.
Outcome run_process(const std::vector<std::string> &argv, std::string_view input = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(30),
                    const Redirect &in = {}, const Redirect &out = {});

// A child on a pseudo-terminal of `rows` rows and `columns` columns:
// standard input, output and error all go through the terminal. `env`
// ("NAME=value", or "NAME" to unset it) changes the child's environment.
class PtyProcess {
public:
    explicit PtyProcess(const std::vector<std::string> &argv, unsigned short columns = 100,
                        unsigned short rows = 24, const std::vector<std::string> &env = {});
    PtyProcess(const PtyProcess &) = delete;
    PtyProcess &operator=(const PtyProcess &) = delete;
    ~PtyProcess();

    void send(std::string_view keys);
    // Reads until `needle` appears in everything read so far (true), or the
    // limit passes (false).
    bool wait_for(std::string_view needle,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits for `prompt` and then for the line editor to take the terminal
    // over (canonical mode off): keys typed before that may be discarded.
    bool wait_for_editor(std::string_view prompt,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Exit status once the child ended, -1 when it did not within the limit.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    const std::string &output() const { return output_; }

private:
    bool read_some(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string output_;
    bool exited_ = false;
};

}  // namespace ov_cli_test
