// The `completion` command and its scripts, each sourced whole in its shell:
// bash and fish complete for real; zsh's completion system needs a line
// editor, so its candidates come from stand-ins for compadd and _describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli_paths.hpp"

namespace ov_cli_test {
namespace {

using Words = std::vector<std::string>;
namespace fs = std::filesystem;

// completion must print its script without scanning, for each of the three shells, and refuse any
// other shell or a missing shell name.
TEST(Completion, PrintsAScriptWithoutScanningAndRefusesOtherShells) {
    for (const char *shell : {"bash", "zsh", "fish"}) {
        // A scan this long would outlast the limit.
        const Outcome o = run_process(
            {OV_CLIENT_PATH, "--mdns-timeout", "600000", "completion", shell}, {},
            std::chrono::seconds(10));
        EXPECT_EQ(o.status, 0) << shell;
        EXPECT_EQ(o.err, "") << shell;
        EXPECT_NE(o.out.find("ov_client"), std::string::npos) << shell;
    }
    // Shell names are exact and case-sensitive, and exactly one must be given.
    for (const Words &args : {Words{"completion", "tcsh"}, Words{"completion", "Bash"},
                              Words{"completion"}, Words{"completion", "bash", "zsh"}}) {
        const Outcome o = ov_client(args);
        EXPECT_EQ(o.status, 2) << args.back();
        EXPECT_EQ(o.out, "") << args.back();
        EXPECT_NE(o.err, "") << args.back();
    }
    // The top-level help must list the completion command.
    const Outcome help = ov_client({"--help"});
    EXPECT_NE(help.out.find("completion"), std::string::npos);
}

// A temporary folder holding the generated scripts and two files for file-name completion; its
// destructor removes it all, ignoring errors.
class ScriptDir {
public:
    ScriptDir() {
        std::string pattern = (fs::temp_directory_path() / "ov_completion_XXXXXX").string();
        // mkdtemp writes the chosen name into the string's own buffer, so pattern holds the real
        // path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        // Of the two files only image.bin starts with im, the prefix the firmware-path case
        // completes.
        std::ofstream(path_ / "image.bin") << "x";
        std::ofstream(path_ / "other.txt") << "x";
    }
    ~ScriptDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }

    // The script for `shell`, as the program prints it, in a file.
    std::string script(const std::string &shell) const {
        const Outcome o = ov_client({"completion", shell});
        EXPECT_EQ(o.status, 0);
        const fs::path file = path_ / ("script." + shell);
        std::ofstream(file) << o.out;
        return file.string();
    }

private:
    fs::path path_;
};

bool shell_installed(const std::string &shell) {
    // command -v exits 0 only when the shell finds the name.
    return run_process({"/bin/sh", "-c", "command -v " + shell}).status == 0;
}

// Text after the last newline is dropped, and the result is sorted so the shell's order of
// candidates does not matter.
Words lines(const std::string &text) {
    Words out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    std::sort(out.begin(), out.end());
    return out;
}

// The candidates a shell offers after the program name and `typed`, whose
// last word is the one being completed.
using Completer = std::function<Outcome(const std::string &script, const Words &typed)>;

Words candidates(const Completer &complete, const std::string &script, const Words &typed) {
    const Outcome o = complete(script, typed);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    Words found = lines(o.out);
    // fish adds each candidate's description after a tab.
    for (std::string &word : found) word = word.substr(0, word.find('\t'));
    return found;
}

// Split as bash splits a line for completion: '=' and ':' stand as words
// of their own.
Words bash_words(const Words &typed) {
    // For example --mdns-timeout=5 becomes --mdns-timeout, = and 5.
    Words words;
    for (const std::string &word : typed) {
        std::size_t start = 0;
        for (std::size_t at; (at = word.find_first_of("=:", start)) != std::string::npos;
             start = at + 1) {
            if (at > start) words.push_back(word.substr(start, at - start));
            words.push_back(word.substr(at, 1));
        }
        // start == 0 keeps an empty word as one empty word, so the word being completed still
        // exists.
        if (start < word.size() || start == 0) words.push_back(word.substr(start));
    }
    return words;
}

Outcome bash_complete(const std::string &script, const Words &typed) {
    // The script is sourced, the shift drops its path, and the words from ov_client on become
    // COMP_WORDS with COMP_CWORD at the last; the candidates in COMPREPLY print one per line. The
    // bash after the script text becomes $0.
    Words argv{"/usr/bin/env", "bash", "--norc", "-c",
               R"(source "$1" && shift && COMP_WORDS=("$@") && COMP_CWORD=$(($# - 1)) &&
                  _ov_client && for word in "${COMPREPLY[@]}"; do echo "$word"; done)",
               "bash", script, "ov_client"};
    const Words words = bash_words(typed);
    argv.insert(argv.end(), words.begin(), words.end());
    return run_process(argv);
}

// compadd and _describe print the names they are given that start with the
// word being completed; _files the files that do.
Outcome zsh_complete(const std::string &script, const Words &typed) {
    // compdef does nothing; compadd and _describe read the array named by their last argument,
    // _describe first cutting each entry at its colon; words run from ov_client, CURRENT is the
    // last word's 1-based index and PREFIX its text.
    Words argv{"/usr/bin/env", "zsh", "-f", "-c", R"(
        compdef() { : }
        compadd() { local -a all=("${(@P)${@[-1]}}"); print -rl -- ${(M)all:#${PREFIX}*} }
        _describe() {
            local -a all=("${(@P)${@[-1]}}")
            all=("${(@)all%%:*}")
            print -rl -- ${(M)all:#${PREFIX}*}
        }
        _files() { print -rl -- ${PREFIX}*(N) }
        source "$1" && shift && words=("$@") && CURRENT=$# && PREFIX=${words[-1]} && _ov_client)",
               "zsh", script, "ov_client"};
    argv.insert(argv.end(), typed.begin(), typed.end());
    return run_process(argv);
}

Outcome fish_complete(const std::string &script, const Words &typed) {
    std::string line = "ov_client";
    // fish completes the whole command line given to complete -C, its last word included.
    for (const std::string &word : typed) line += " " + word;
    // A home of its own, so fish keeps its state away from the user's.
    const std::string home = fs::path(script).parent_path().string();
    return run_process({"/usr/bin/env", "HOME=" + home, "XDG_CONFIG_HOME=" + home,
                        "XDG_DATA_HOME=" + home, "fish", "--no-config", "-c",
                        "source $argv[1]; and complete -C $argv[2]", script, line});
}

void expect_completions(const std::string &shell, const Completer &complete) {
    // GTEST_SKIP returns from this helper and marks the calling test skipped.
    if (!shell_installed(shell)) GTEST_SKIP() << shell << " is not installed";
    const ScriptDir dir;
    const std::string script = dir.script(shell);
    // A prefix inside the temporary folder, which should complete to the one file there that
    // matches.
    const std::string files = (dir.path() / "im").string();
    // An empty last word asks for every candidate at that point; a value after --mdns-timeout or
    // an interface number gets none; --mdns-timeout=5 must act as the two-word form.
    const std::pair<Words, Words> cases[] = {
        {{"dev"}, {"device"}},
        {{""}, {"completion", "device", "help", "interactive", "interface", "list-devices", "serve", "watch"}},
        {{"interface", "get-e"}, {"get-eth-config", "get-eth-status"}},
        {{"device", "update-firmware", "--"},
         {"--all", "--help", "--index", "--no-progress", "--parallel"}},
        {{"device", "get-name", "1", "--in"}, {"--index"}},
        {{"list-devices", "-"}, {"--help", "-h"}},
        {{"--mdns-timeout", "5", "inter"}, {"interactive", "interface"}},
        {{"--mdns-timeout=5", "inter"}, {"interactive", "interface"}},
        {{"--mdns-timeout", ""}, {}},
        {{"--address", "127.0.0.1:4000", "--json", "li"}, {"list-devices"}},
        {{"interface", "send-tc10-command", "1", "0", ""}, {"SLEEP", "WAKE"}},
        {{"interface", "send-tc10-command", "1", ""}, {}},
        {{"interface", "set-eth-config", "1", "0", "100", "le"}, {"leader"}},
        {{"interface", "set-eth-config", "--index", "1", "0", "a"}, {"aneg"}},
        {{"interface", "set-eth-config", "1", "0", "1000"}, {"1000", "1000mb", "1000mbit"}},
        {{"completion", ""}, {"bash", "fish", "zsh"}},
        {{"watch", "--i"}, {"--interval"}},
        {{"device", "update-firmware", "1", files}, {files + "age.bin"}},
    };
    for (const auto &[typed, expected] : cases) {
        Words sorted = expected;
        // Sorted to match candidates, which sorts what the shell printed.
        std::sort(sorted.begin(), sorted.end());
        std::string line = "ov_client";
        for (const std::string &word : typed) line += " " + word;
        EXPECT_EQ(candidates(complete, script, typed), sorted) << shell << ": " << line;
    }
}

// Each shell's test is skipped where that shell is not installed.
TEST(Completion, Bash) {
    expect_completions("bash", bash_complete);
}

TEST(Completion, Zsh) {
    expect_completions("zsh", zsh_complete);
}

TEST(Completion, Fish) {
    expect_completions("fish", fish_complete);
}

}  // namespace
}  // namespace ov_cli_test
