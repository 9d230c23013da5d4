// Writes the manual page ov_device_sim(1) to standard output, at build time:
// the options and the help's notes from the parser's own declaration,
// around the prose that only a page can carry.
#include <cstdio>

#include <fmt/format.h>

#include "options.hpp"
#include "ov_command_doc/parser_tree.hpp"
#include "ov_command_doc/roff_page.hpp"

// Builds the page from the parser's own description, so options and notes cannot drift from
// --help; the exit status is 0 only if flushing standard output succeeded and no write error was
// flagged on it, so a failed write at build time does not pass unnoticed.
int main() {
    ov_command_doc::CommandNode tree;
    // The parser is reached only through this callback, so its description is copied out into
    // `tree` inside it.
    ov_device_sim::program::inspect_command_line(
        [&](const CLI::App &app) { tree = ov_command_doc::describe_app(app, {}); });
    const std::string name = "ov_device_sim";
    // The arguments are the page name, manual section "1", the name followed by the version, the
    // header "User Commands" and the one-line summary.
    ov_command_doc::RoffPage page(name, "1", fmt::format("{} {}", name, OV_VERSION), "User Commands",
                             "serve simulated Nembra devices for development and tests");

    page.section("SYNOPSIS");
    page.roff_paragraph(ov_command_doc::command_usage(name, tree));

    page.section("DESCRIPTION");
    page.paragraph(tree.help);
    page.paragraph(
        "A fleet is either uniform, described by the options that cannot be combined with "
        "--fleet, or read from a fleet file. Clients find the devices by mDNS on loopback; "
        "loopback carries no multicast on an ordinary host, so run the simulator and its "
        "clients inside a private network namespace where it does.");

    page.section("OPTIONS");
    ov_command_doc::write_arguments(page, tree);

    page.section("FLEETS AND FAULTS");
    page.help_text(tree.footer);

    page.section("EXIT STATUS");
    // In these C++ literals "\\fB" and "\\fR" reach the page as the roff escapes that switch to
    // bold and back to regular type.
    page.entry("\\fB0\\fR", "Stopped by SIGINT or SIGTERM, or the help was printed.");
    page.entry("\\fB1\\fR", "A device could not start serving, for example because its port "
                            "is taken; the open-file limit cannot hold the fleet; or the control "
                            "socket could not be made.");
    page.entry("\\fB2\\fR", "The fleet file, --ean or --fault was refused.");
    page.entry("\\fBother\\fR", "The parser refused the command line; its message says why.");

    page.section("EXAMPLES");
    // Serial numbers count up from the default base of 1000000, so three devices get 1000000,
    // 1000001 and 1000002.
    page.example("ov_device_sim --devices 3",
                 "Serves three devices with serial numbers 1000000 to 1000002 on free loopback "
                 "ports and announces them.");
    page.example("ov_device_sim --devices 2 --base-port 7000 --no-announce",
                 "Serves two devices on ports 7000 and 7001 without announcing them.");
    page.example("ov_device_sim --devices 1000 --address-per-device",
                 "Serves a thousand devices on 127.0.0.1 to 127.0.3.232, each announced from its "
                 "own address as the hosts of a real network are, so that a client finds them all.");
    page.example("ov_device_sim --devices 2 --control-socket /tmp/sim.sock &",
                 "Serves two devices in the background; a line such as \"link 1000000 0 down\" "
                 "written to the socket (for example with socat - UNIX-CONNECT:/tmp/sim.sock) "
                 "takes the first device's link down.");
    // In "0:delay:500", CODE 0 matches any request and VALUE 500 is the delay in milliseconds.
    page.example("ov_device_sim --fleet fleet.json --fault 0:delay:500",
                 "Serves the fleet the file describes; every device answers every request half "
                 "a second late.");

    page.section("SEE ALSO");
    page.roff_paragraph("\\fBov_client\\fR(1)");

    std::fputs(page.text().c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
