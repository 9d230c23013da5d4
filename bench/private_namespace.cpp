// Re-execution of a benchmark inside tests/netns_run's private namespace.
#include "private_namespace.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <net/if.h>
#include <unistd.h>

namespace ov_bench {

namespace {

// The namespace tests/netns_run makes has loopback and nothing else.
bool only_loopback() {
    // A null list means the interfaces could not be read, which counts as not loopback-only.
    struct if_nameindex *names = if_nameindex();
    if (names == nullptr) return false;
    bool only_lo = true;
    // The array ends at the entry whose index is 0; the loop walks to it even after a name other
    // than lo, so the list is always freed below.
    for (const struct if_nameindex *n = names; n->if_index != 0; ++n)
        if (std::string_view(n->if_name) != "lo") only_lo = false;
    if_freenameindex(names);
    return only_lo;
}

[[noreturn]] void fail(const char *program, std::string_view why) {
    fmt::print(stderr, "{}: {}\n", program, why);
    std::exit(2);
}

}  // namespace

void ensure_private_namespace(const char *program, char **argv) {
    const char *in = std::getenv("OV_IN_NETNS");
    const bool marked = in != nullptr && std::string_view(in) == "1";
    // Returns only if OV_IN_NETNS is exactly "1" and lo is the sole interface; an unmarked process
    // always goes on to re-execute.
    if (marked && only_loopback()) return;
    if (marked) fail(program, "this namespace has interfaces besides loopback; refusing to send mDNS here");
    // The path itself: /proc/self/exe would name the namespace script by then.
    std::string self(4096, '\0');
    // One byte is held back because readlink writes no terminator; a result of 0 or -1 counts as
    // failure.
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) fail(program, "cannot find its own executable");
    self.resize(static_cast<std::size_t>(length));
    // The new command line is the script, this executable's path, then argv[1] onward, ended by
    // the null pointer execv requires.
    std::vector<char *> args{const_cast<char *>(OV_NETNS_RUN), self.data()};
    for (char **a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
    args.push_back(nullptr);
    ::execv(OV_NETNS_RUN, args.data());
    fail(program, fmt::format("cannot run {}", OV_NETNS_RUN));
}

}  // namespace ov_bench
