// The interactive session: reads command lines with a line editor and runs
// each against the scanned device list, rescanning on request.
#include "interactive.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "args.hpp"
#include "command_tree.hpp"
#include "entry.hpp"
#include "interrupts.hpp"
#include "line_editor.hpp"
#include "overloaded.hpp"
#include "shell_words.hpp"
#include "standard_streams.hpp"
#include "value_parsers.hpp"

namespace ov_client::interactive {

namespace {

// The running executable's file name, as the parser's messages show it.
std::string program_name() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::string name = exe.filename().string();
        if (!name.empty() && is_valid_utf8(name)) return name;
    }
    return kProgramName;
}

Status rescan(ov_sdk_client::Client &client, DeviceList &devices, const RescanDevices &command) {
    if (command.tcp_timeout)
        client.options.tcp_timeout = ov_sdk_client::Duration::from_millis(*command.tcp_timeout);
    devices.clear();
    // A browse time given here is for this rescan only; without one the
    // rescan browses for the client's default time, not the session's.
    const ov_sdk_client::Duration browse_time =
        command.mdns_timeout ? ov_sdk_client::Duration::from_millis(*command.mdns_timeout)
                             : ov_sdk_client::ScanOptions{}.browse_time;
    auto found = api_result(client.options.addresses.empty() ? client.scan_for_devices_with_timeout(browse_time)
                                                             : client.find_devices());
    if (!found) return std::unexpected(std::move(found.error()));
    devices = std::move(*found);
    return {};
}

enum class Next { Continue, Stop };

// One input line: split, parse, run. Returns whether the session goes on,
// or the line's error.
std::expected<Next, Error> run_line(ov_sdk_client::Client &client, DeviceList &devices,
                                    const std::string &name, const std::string &line,
                                    const Output &output) {
    // Refused whole, as on the command line: no altered form of the text
    // may reach a device.
    if (!is_valid_utf8(line)) {
        refuse_invalid_utf8(name);
        return std::unexpected(Error::command_parse());
    }
    auto words = split_shell_words(fmt::format("{} {}", name, line));
    if (!words) return std::unexpected(Error::args_conversion("Failed to parse input"));
    auto parsed = parse_interactive_args(*words);
    if (!parsed) return std::unexpected(Error::command_parse());

    // Ctrl-C while the command runs stops it (its device requests through
    // the client's token), and the session goes on.
    auto one_shot = [&](Commands command) -> std::expected<Next, Error> {
        Args args;
        args.command = std::move(command);
        ov_sdk_client::CancelToken &cancel = *client.options.cancel;
        cancel.reset();
        const InterruptScope interrupts(cancel);
        auto result = run_with_devices(client, devices, args, output);
        if (interrupts.signal() != 0 && (result || result.error().kind != Error::Kind::Interrupted))
            return std::unexpected(Error::interrupted(interrupts.signal()));
        if (!result) return std::unexpected(std::move(result.error()));
        return Next::Continue;
    };
    return std::visit(Overloaded{
                          [&](const ListDevices &c) { return one_shot(c); },
                          [&](const DeviceCommands &c) { return one_shot(c); },
                          [&](const InterfaceCommands &c) { return one_shot(c); },
                          [&](const RescanDevices &c) -> std::expected<Next, Error> {
                              if (auto result = rescan(client, devices, c); !result)
                                  return std::unexpected(std::move(result.error()));
                              return Next::Continue;
                          },
                          [&](const Quit &) -> std::expected<Next, Error> { return Next::Stop; },
                      },
                      *parsed);
}

// The session goes on after a print that failed: a lost result on standard
// output is reported when the program ends.
Next run_reported_line(ov_sdk_client::Client &client, DeviceList &devices,
                       const std::string &name, const std::string &line, const Output &output) {
    try {
        auto next = run_line(client, devices, name, line, output);
        if (next) return *next;
        output.line_failed(next.error());
    } catch (const std::system_error &error) {
        note_print_failure(error);
    }
    return Next::Continue;
}

void report_too_long_line(const Output &output) {
    try {
        output.line_failed(
            Error::io_stream(fmt::format("Input line longer than {} bytes", kMaxLineBytes)));
    } catch (const std::system_error &) {
        // Standard error is gone; the session goes on.
    }
}

}  // namespace

Status run(ov_sdk_client::Client &client, DeviceList &devices, bool vi, const Output &output) {
    if (!client.options.cancel) client.options.cancel = std::make_shared<ov_sdk_client::CancelToken>();
    auto editor = LineEditor::create(
        vi, [tree = command_tree(CommandLine::Interactive)](std::string_view before_cursor) {
            return complete_at_cursor(tree, before_cursor);
        });
    if (!editor) return std::unexpected(std::move(editor.error()));
    const std::string name = program_name();
    for (;;) {
        auto line = editor->read_line();
        if (!line) {
            switch (line.error().end) {
            case ReadEnd::TooLong:
                report_too_long_line(output);
                continue;
            case ReadEnd::Failed:
                return std::unexpected(Error::session_input_failed(line.error().details));
            case ReadEnd::Interrupted:
            case ReadEnd::EndOfInput:
                // The cursor stands after the prompt or the unfinished line;
                // the shell's next prompt belongs on a line of its own.
                if (editor->on_terminal()) fmt::print("\n");
                return {};
            }
        }
        if (!editor->add_history(*line))
            return std::unexpected(Error::io_stream("Failed to add line to command history"));
        const Next next = run_reported_line(client, devices, name, *line, output);
        flush_standard_output();
        if (next == Next::Stop) return {};
    }
}

}  // namespace ov_client::interactive
