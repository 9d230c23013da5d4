// Writes the manual page ov_client(1) to standard output, at build time: the
// options and commands from the parsers' own command trees, around the
// prose that only a page can carry.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "command_tree.hpp"
#include "ov_command_doc/roff_page.hpp"

namespace {

using ov_client::CommandLine;
using ov_client::CommandNode;
using ov_client::OptionNode;
using ov_command_doc::RoffPage;

// Every level has its own -h/--help and `help`: the page says so once.
void drop_help(CommandNode &command) {
    // Matching entries are removed at this level first, so the recursion below only walks the
    // subcommands that remain.
    std::erase_if(command.subcommands, [](const CommandNode &sub) { return sub.name == "help"; });
    std::erase_if(command.options, [](const OptionNode &option) {
        // Only an option whose spelling() is exactly "--help" is dropped; every other option of
        // the level stays listed.
        return option.spelling() == "--help";
    });
    for (CommandNode &sub : command.subcommands) drop_help(sub);
}

// The session's commands that the process arguments do not have.
CommandNode session_only(const CommandNode &session, const CommandNode &one_shot) {
    // Only the subcommands are filled in; the node's own name and options keep their defaults, and
    // the page lists it with an empty prefix.
    CommandNode only;
    for (const CommandNode &command : session.subcommands)
        if (one_shot.find(command.name) == nullptr) only.subcommands.push_back(command);
    // Help is dropped from the copies, which also catches help commands nested under the kept
    // commands; session itself is unchanged.
    drop_help(only);
    return only;
}

}  // namespace

int main() {
    // Both trees come from the same builder, one per command-line mode. The page documents the
    // one-shot tree in full and the interactive tree only where it differs.
    const CommandNode one_shot = ov_client::command_tree(CommandLine::OneShot);
    const CommandNode session = ov_client::command_tree(CommandLine::Interactive);
    // The one-shot tree's name titles the page, heads the version text, and prefixes the synopsis
    // and every command listed under COMMANDS.
    const std::string name = one_shot.name;
    // The section number "1" matches the ov_client(1) that the SEE ALSO line of a related page
    // would name.
    RoffPage page(name, "1", fmt::format("{} {}", name, ov_client::kVersion), "User Commands",
                  "find and configure the Nembra Ethernet devices on the local networks");

    page.section("SYNOPSIS");
    // The doubled backslashes are C++ escapes: the page receives \fIARGUMENTS\fR, a roff switch to
    // italics and back, so this line goes in as roff text.
    page.roff_paragraph(ov_command_doc::command_usage(name, one_shot) + " [\\fIARGUMENTS\\fR]");

    page.section("DESCRIPTION");
    page.paragraph(
        "ov_client finds every Nembra device on the local networks by mDNS service discovery, "
        "then runs one command against the devices it found: it lists them, reads their "
        "identity and status, changes their nicknames and interface settings, drives TC10 "
        "sleep and wake, or replaces their firmware.");
    page.paragraph(
        "Before each command it scans every network interface that is up and can carry "
        "multicast (loopback only when there is no other) for as long as --mdns-timeout says, "
        "one second by default. A device is selected by its serial number, or by its position "
        "in the list that list-devices prints when --index is given.");
    // This is the one mention that drop_help relies on, since help commands and --help options are
    // removed from every listing below.
    page.paragraph(
        "Every command takes -h or --help, and every level of commands has a help command, "
        "which print the help of that command without scanning.");

    page.section("OPTIONS");
    page.paragraph("These stand before the command.");
    // Only the root of the one-shot tree is given here, so these are the options written before
    // the command word.
    ov_command_doc::write_arguments(page, one_shot);

    page.section("COMMANDS");
    // The tree is copied because one_shot is const and is still needed unchanged by session_only
    // below.
    CommandNode commands = one_shot;
    drop_help(commands);
    ov_command_doc::write_commands(page, commands, name);

    page.section("INTERACTIVE SESSION");
    page.paragraph(
        "ov_client interactive scans once and then reads commands from the terminal, one per "
        "line, with line editing and a history of the session (emacs key bindings, or vi "
        "bindings with --vi). A line is split into words like a shell command line, with "
        "quotes and backslashes but no expansions; a word starting with # begins a comment. "
        "It takes the commands list-devices, device and interface as above, without the "
        "program name and without the options that stand before a command, and the commands "
        "below. The Tab key completes commands, options and their words, or lists the "
        "choices. The session ends with quit, Ctrl-D on an empty line or Ctrl-C.");
    // The prefix is empty because session commands are typed without the program name.
    ov_command_doc::write_commands(page, session_only(session, one_shot), "");

    page.section("JSON OUTPUT");
    page.paragraph(
        "With --json a command that succeeds writes exactly one JSON document on one line of "
        "standard output; the interactive session writes one per result (JSON Lines). A "
        "command that fails writes none, except a command over several devices, which writes "
        "its document whenever it ran, and get-status with an interface that could not be "
        "read. Everything else goes to standard error: the progress display, notices, the "
        "text lines of an error and, after them, the error as one JSON object "
        "{\"error\": {\"kind\": ..., \"message\": ..., \"serial_number\": ...}, "
        "\"schema_version\": 1}. The exit status is the same as without --json.");
    page.paragraph(
        "Every document carries \"schema_version\": 1; the version grows when a key is renamed "
        "or removed or a value changes its meaning. Keys are lower case with underscores and "
        "mean the same in every document: index is what --index (or an interface number) "
        "selects, serial_number and ean identify a device (ean as its digits, in a string), and "
        "a key ending in _text holds the words the text output shows. Enumerations are "
        "lower-case machine words: link up or down, duplex full or half, speed_mbps 10, 100 or "
        "1000, role leader, leader_preferred, follower or follower_preferred, type t1 or t, "
        "TC10 state normal, sleep, sleep_failed, sleep_aborted or unknown (with its code). Error "
        "kinds are the names of the errors, such as DeviceNotFound or RemoteOperationFailed. A "
        "value a device could not give is null, with its reason under errors.");
    page.paragraph(
        "/usr/share/doc/ov-client/json.md describes every document with an example, and "
        "a JSON Schema for each document is in /usr/share/doc/ov-client/schemas.");

    page.section("ENVIRONMENT");
    // \fB…\fR sets the variable names in bold; the same escaping holds for every entry and example
    // term below.
    page.entry("\\fBNO_COLOR\\fR",
               "When set and not empty, the progress display draws no colours.");
    page.entry("\\fBTERM\\fR",
               "When dumb, standard error is not redrawn in place: the progress display writes "
               "plain lines, as into a log file.");
    page.entry("\\fBCOLUMNS\\fR, \\fBLINES\\fR",
               "The width and height of the terminal, where it does not report its size. The "
               "progress line fits the width: on a narrow terminal the message and the bar are "
               "left out before the device, percentage, bytes and remaining time. The display of "
               "an update over several devices keeps to the height and counts the devices that "
               "do not fit.");

    page.section("EXIT STATUS");
    page.entry("\\fB0\\fR", "The command succeeded, or help, the version or a completion script "
                            "was printed.");
    page.entry("\\fB1\\fR", "The command failed; standard error says why.");
    page.entry("\\fB2\\fR", "The command line was refused; standard error says why.");

    page.section("EXAMPLES");
    page.example("ov_client list-devices", "Lists every device found, with its position, serial "
                                           "number, name and nickname.");
    page.example("ov_client --mdns-timeout 3000 device get-info 1234567",
                 "Scans for three seconds and prints the identity of the device with serial "
                 "number 1234567.");
    page.example("ov_client interface set-eth-config --index 0 1 100 leader aneg",
                 "Sets interface 1 of the first device listed to 100 Mbit/s full duplex, leader "
                 "role, with auto-negotiation.");
    page.example("ov_client interface send-tc10-command 1234567 0 SLEEP",
                 "Sends the TC10 sleep command to interface 0.");
    page.example("ov_client device update-firmware 1234567 image.bin",
                 "Replaces the firmware of the device, showing the progress.");
    page.example("source <(ov_client completion bash)",
                 "Completes ov_client's commands in the running bash; the package installs the "
                 "completion for bash, zsh and fish for everyone.");

    page.section("SEE ALSO");
    page.roff_paragraph("\\fBov_device_sim\\fR(1)");

    // fputs's own result is not checked; the ferror test below catches a failed write.
    std::fputs(page.text().c_str(), stdout);
    // A failed flush or any stream error gives exit status 1, so a page cut short by a full disk
    // or a closed pipe does not pass as success.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
