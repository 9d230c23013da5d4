// What a successful parse of the command line yields: values, flags in any
// position, leading zeros and the defaults of absent options.
#include <gtest/gtest.h>

#include "args.hpp"
#include "serve_launch.hpp"

namespace ov_client {
namespace {

using Words = std::vector<std::string>;
namespace dc = device_command;
namespace ic = interface_command;

// Prepends the program name the parser expects as its first word; EXPECT rather than ASSERT
// reports a refused line while the returned default Args lets the test go on.
Args parsed(Words words) {
    words.insert(words.begin(), "ov_client");
    auto args = parse_args(words);
    EXPECT_TRUE(args.has_value());
    return args.value_or(Args{});
}

TEST(ParseArgs, TopLevelOptions) {
    Args args = parsed({"--tcp-timeout", "0", "--verbose", "--mdns-timeout", "18446744073709551615",
                        "list-devices"});
    // 18446744073709551615 is 2^64 - 1, the largest std::uint64_t, taken without overflow;
    // top-level options come in any order, and a timeout of 0 is kept as 0, not as absent.
    EXPECT_EQ(args.mdns_timeout, 18446744073709551615u);
    EXPECT_EQ(args.tcp_timeout, 0u);
    EXPECT_TRUE(args.verbose);
    EXPECT_EQ(args.command, Commands(ListDevices{}));

    args = parsed({"list-devices"});
    // Absent options stay nullopt rather than taking a default number.
    EXPECT_EQ(args.mdns_timeout, std::nullopt);
    EXPECT_EQ(args.tcp_timeout, std::nullopt);
    EXPECT_FALSE(args.verbose);

    // The "=" form and leading zeros both parse, 0012 giving 12; --vi after interactive sets its
    // flag, as Interactive{true} shows.
    args = parsed({"--mdns-timeout=0012", "interactive", "--vi"});
    EXPECT_EQ(args.mdns_timeout, 12u);
    EXPECT_EQ(args.command, Commands(Interactive{true}));
}

// The server program gets serve's options and the global ones it uses, as
// typed; the others (--json, --mdns-timeout) mean nothing to it.
TEST(ParseArgs, ServeHandsItsOptionsToTheServer) {
    // Serve's own options come first, then the global ones in their typed order with repeats kept;
    // values are written back from the parse, so "0500" is handed on as "500".
    const std::pair<Words, Words> cases[] = {
        {{"serve"}, {}},
        {{"--json", "--mdns-timeout", "5", "serve", "--interval", "250"}, {"--interval", "250"}},
        {{"--tcp-timeout", "0500", "--address", "127.0.0.1:4000", "--address", "[::1]:4001", "serve", "--listen",
          "[::1]:9000", "--token-file", "/run/token"},
         {"--listen", "[::1]:9000", "--token-file", "/run/token", "--tcp-timeout", "500", "--address",
          "127.0.0.1:4000", "--address", "[::1]:4001"}},
        {{"--interface", "lo", "serve"}, {"--interface", "lo"}},
    };
    for (const auto &[words, expected] : cases) {
        const Args args = parsed(words);
        const auto *serve = std::get_if<Serve>(&args.command);
        // ASSERT returns from the whole test, so a parse that is not serve skips the remaining
        // cases.
        ASSERT_NE(serve, nullptr) << words.front();
        EXPECT_EQ(serve_arguments(args, *serve), expected) << words.front();
    }
}

TEST(ParseArgs, DeviceCommands) {
    auto command = [](dc::Operation operation, std::uint64_t device, bool index) {
        return DeviceCommands{std::move(operation), device, index, {}};
    };
    // Leading zeros are dropped (0012345 is 12345), --index may come before or after the device,
    // and a nickname that is empty or spelled like a command stays a value, as does a firmware
    // path "help"; --no-progress sets UpdateFirmware's first field.
    const std::pair<Words, DeviceCommands> cases[] = {
        {{"device", "get-name", "0012345"}, command(dc::GetName{}, 12345, false)},
        {{"device", "get-name", "--index", "0"}, command(dc::GetName{}, 0, true)},
        {{"device", "get-info", "7", "--index"}, command(dc::GetInfo{}, 7, true)},
        {{"device", "set-nickname", "5", ""}, command(dc::SetNickname{""}, 5, false)},
        {{"device", "set-nickname", "5", "list-devices"}, command(dc::SetNickname{"list-devices"}, 5, false)},
        {{"device", "set-nickname", "--index", "5", "my box"}, command(dc::SetNickname{"my box"}, 5, true)},
        {{"device", "update-firmware", "1", "fw.bin", "--no-progress", "--index"},
         command(dc::UpdateFirmware{true, "fw.bin"}, 1, true)},
        {{"device", "update-firmware", "1", "help"}, command(dc::UpdateFirmware{false, "help"}, 1, false)},
        {{"device", "reset-nickname", "18446744073709551615"},
         command(dc::ResetNickname{}, 18446744073709551615u, false)},
    };
    for (const auto &[words, command] : cases)
        EXPECT_EQ(parsed(words).command, Commands(command)) << words.at(1);
}

TEST(ParseArgs, InterfaceCommands) {
    using ov_sdk_protocol::Tc10Command;
    auto command = [](ic::Operation operation, std::uint64_t device, bool index, std::uint64_t interface) {
        return InterfaceCommands{std::move(operation), device, index, interface, {}};
    };
    // "007" is interface 7; set-eth-config keeps its words as typed and in order, with --index
    // taken out from between them and no words giving an empty list; WAKE and SLEEP map to
    // Tc10Command values, and a word starting with # is a plain nickname.
    const std::pair<Words, InterfaceCommands> cases[] = {
        {{"interface", "get-eth-status", "5", "007"}, command(ic::GetEthStatus{}, 5, false, 7)},
        {{"interface", "get-tc10-state", "--index", "0", "1"}, command(ic::GetTc10State{}, 0, true, 1)},
        {{"interface", "set-eth-config", "5", "1", "100", "--index", "Leader", "aneg"},
         command(ic::SetEthConfig{{"100", "Leader", "aneg"}}, 5, true, 1)},
        {{"interface", "set-eth-config", "5", "0"}, command(ic::SetEthConfig{}, 5, false, 0)},
        {{"interface", "send-tc10-command", "5", "2", "SLEEP"},
         command(ic::SendTc10Command{Tc10Command::Sleep}, 5, false, 2)},
        {{"interface", "send-tc10-command", "5", "2", "WAKE"},
         command(ic::SendTc10Command{Tc10Command::Wake}, 5, false, 2)},
        {{"interface", "set-nickname", "5", "0", "# not a comment"},
         command(ic::SetNickname{"# not a comment"}, 5, false, 0)},
    };
    for (const auto &[words, expected] : cases)
        EXPECT_EQ(parsed(words).command, Commands(expected)) << words.at(1);
}

// Several devices, --all (in any position, and not after "--") and
// --parallel, on the commands that run over fleets.
TEST(ParseArgs, FleetSelections) {
    auto fleet = [](std::vector<std::uint64_t> devices, bool all, std::uint64_t parallel) {
        return FleetSelection{std::move(devices), all, parallel};
    };
    // A comma list keeps order and duplicates, "07" counting as 7, and its first entry is also the
    // device; one device leaves the list empty; --all sets device 0; --parallel defaults to 8 and
    // 0 becomes 1; after "--", "--all" is the firmware path.
    const std::pair<Words, DeviceCommands> device_cases[] = {
        {{"device", "get-info", "7,8,07"}, {dc::GetInfo{}, 7, false, fleet({7, 8, 7}, false, 8)}},
        {{"device", "get-info", "7"}, {dc::GetInfo{}, 7, false, fleet({}, false, 8)}},
        {{"device", "get-status", "--all", "--parallel", "3"}, {dc::GetStatus{}, 0, false, fleet({}, true, 3)}},
        {{"device", "get-status", "--parallel", "0", "--index", "--all"},
         {dc::GetStatus{}, 0, true, fleet({}, true, 1)}},
        {{"device", "update-firmware", "--all", "--", "--all"},
         {dc::UpdateFirmware{false, "--all"}, 0, false, fleet({}, true, 8)}},
    };
    for (const auto &[words, command] : device_cases)
        EXPECT_EQ(parsed(words).command, Commands(command)) << words.at(2);

    // --all may stand between set-eth-config's words; get-name takes neither a list nor --all.
    const InterfaceCommands config{ic::SetEthConfig{{"100", "leader"}}, 0, false, 2, fleet({}, true, 8)};
    EXPECT_EQ(parsed({"interface", "set-eth-config", "2", "100", "--all", "leader"}).command, Commands(config));
    EXPECT_FALSE(parse_args({"ov_client", "device", "get-name", "1,2"}).has_value());
    EXPECT_FALSE(parse_args({"ov_client", "device", "get-name", "--all"}).has_value());
}

TEST(ParseInteractiveArgs, Commands) {
    auto line = [](Words words) {
        words.insert(words.begin(), "my_prog");
        // The interactive parser also takes a program name as its first word.
        return parse_interactive_args(words);
    };
    auto rescan = line({"rescan-devices"});
    ASSERT_TRUE(rescan.has_value());
    EXPECT_EQ(std::get<RescanDevices>(*rescan), RescanDevices{});
    rescan = line({"rescan-devices", "--tcp-timeout", "200", "--mdns-timeout", "3000"});
    ASSERT_TRUE(rescan.has_value());
    // RescanDevices holds the mDNS timeout first and the TCP timeout second, whatever order they
    // are typed in.
    EXPECT_EQ(std::get<RescanDevices>(*rescan), (RescanDevices{3000, 200}));

    auto quit = line({"quit"});
    ASSERT_TRUE(quit.has_value());
    EXPECT_TRUE(std::holds_alternative<Quit>(*quit));
    auto list = line({"list-devices"});
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(std::holds_alternative<ListDevices>(*list));

    auto get_name = line({"device", "get-name", "9999999"});
    ASSERT_TRUE(get_name.has_value());
    // A default-constructed DeviceCommands with only operation and device set is what a plain
    // get-name line yields: no --index and the default fleet selection.
    DeviceCommands expected;
    expected.operation = dc::GetName{};
    expected.device = 9999999;
    EXPECT_EQ(std::get<DeviceCommands>(*get_name), expected);
}

}  // namespace
}  // namespace ov_client
