// ov_client: command-line access to the devices on the local networks; the
// program lives in ov_client_lib, but for a quick answer to --version.
#include <cstdio>
#include <cstring>

#include "args.hpp"
#include "entry.hpp"
#include "exit_status.hpp"
#include "standard_streams.hpp"

namespace {

// A lone -V or --version is answered before the command tree is built: the
// parser's set-up is most of what the program would otherwise do, and
// scripts ask for the version to check the program is there at all.
bool is_lone_version_flag(int argc, char **argv) {
    return argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0);
}

}  // namespace

int main(int argc, char **argv) {
    if (is_lone_version_flag(argc, argv)) {
        ov_client::hold_standard_descriptors();
        std::printf("%s %s\n", ov_client::kProgramName, ov_client::kVersion);
        return ov_client::finish_standard_output(ov_client::exit_code(ov_client::ExitStatus::Success));
    }
    return ov_client::main(argc, argv);
}
