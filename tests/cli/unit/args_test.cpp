// What a successful parse of the command line yields: values, flags in any
// position, leading zeros and the defaults of absent options.
#include <gtest/gtest.h>

#include "args.hpp"
#include "serve_launch.hpp"

namespace ov_client {
namespace {

using Words = std::vector<std::string>;
using DK = DeviceCommands::Kind;
using IK = InterfaceCommands::Kind;

Args parsed(Words words) {
    words.insert(words.begin(), "ov_client");
    auto args = parse_args(words);
    EXPECT_TRUE(args.has_value());
    return args.value_or(Args{});
}

TEST(ParseArgs, TopLevelOptions) {
    Args args = parsed({"--tcp-timeout", "0", "--verbose", "--mdns-timeout", "18446744073709551615",
                        "list-devices"});
    EXPECT_EQ(args.mdns_timeout, 18446744073709551615u);
    EXPECT_EQ(args.tcp_timeout, 0u);
    EXPECT_TRUE(args.verbose);
    EXPECT_EQ(args.command, Commands(ListDevices{}));

    args = parsed({"list-devices"});
    EXPECT_EQ(args.mdns_timeout, std::nullopt);
    EXPECT_EQ(args.tcp_timeout, std::nullopt);
    EXPECT_FALSE(args.verbose);

    args = parsed({"--mdns-timeout=0012", "interactive", "--vi"});
    EXPECT_EQ(args.mdns_timeout, 12u);
    EXPECT_EQ(args.command, Commands(Interactive{true}));
}

// The server program gets serve's options and the global ones it uses, as
// typed; the others (--json, --mdns-timeout) mean nothing to it.
TEST(ParseArgs, ServeHandsItsOptionsToTheServer) {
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
        ASSERT_NE(serve, nullptr) << words.front();
        EXPECT_EQ(serve_arguments(args, *serve), expected) << words.front();
    }
}

TEST(ParseArgs, DeviceCommands) {
    const std::pair<Words, DeviceCommands> cases[] = {
        {{"device", "get-name", "0012345"}, {DK::GetName, 12345, false, "", false, "", {}}},
        {{"device", "get-name", "--index", "0"}, {DK::GetName, 0, true, "", false, "", {}}},
        {{"device", "get-info", "7", "--index"}, {DK::GetInfo, 7, true, "", false, "", {}}},
        {{"device", "set-nickname", "5", ""}, {DK::SetNickname, 5, false, "", false, "", {}}},
        {{"device", "set-nickname", "5", "list-devices"},
         {DK::SetNickname, 5, false, "list-devices", false, "", {}}},
        {{"device", "set-nickname", "--index", "5", "my box"},
         {DK::SetNickname, 5, true, "my box", false, "", {}}},
        {{"device", "update-firmware", "1", "fw.bin", "--no-progress", "--index"},
         {DK::UpdateFirmware, 1, true, "", true, "fw.bin", {}}},
        {{"device", "update-firmware", "1", "help"},
         {DK::UpdateFirmware, 1, false, "", false, "help", {}}},
        {{"device", "reset-nickname", "18446744073709551615"},
         {DK::ResetNickname, 18446744073709551615u, false, "", false, "", {}}},
    };
    for (const auto &[words, command] : cases)
        EXPECT_EQ(parsed(words).command, Commands(command)) << words.at(1);
}

TEST(ParseArgs, InterfaceCommands) {
    using ov_sdk_protocol::Tc10Command;
    auto command = [](IK kind, std::uint64_t device, bool index, std::uint64_t interface) {
        InterfaceCommands c;
        c.kind = kind;
        c.device = device;
        c.index = index;
        c.interface = interface;
        return c;
    };
    InterfaceCommands config = command(IK::SetEthConfig, 5, true, 1);
    config.config = {"100", "Leader", "aneg"};
    InterfaceCommands no_words = command(IK::SetEthConfig, 5, false, 0);
    InterfaceCommands sleep = command(IK::SendTc10Command, 5, false, 2);
    sleep.command = Tc10Command::Sleep;
    InterfaceCommands nickname = command(IK::SetNickname, 5, false, 0);
    nickname.nickname = "# not a comment";

    const std::pair<Words, InterfaceCommands> cases[] = {
        {{"interface", "get-eth-status", "5", "007"}, command(IK::GetEthStatus, 5, false, 7)},
        {{"interface", "get-tc10-state", "--index", "0", "1"},
         command(IK::GetTc10State, 0, true, 1)},
        {{"interface", "set-eth-config", "5", "1", "100", "--index", "Leader", "aneg"}, config},
        {{"interface", "set-eth-config", "5", "0"}, no_words},
        {{"interface", "send-tc10-command", "5", "2", "SLEEP"}, sleep},
        {{"interface", "set-nickname", "5", "0", "# not a comment"}, nickname},
    };
    for (const auto &[words, expected] : cases)
        EXPECT_EQ(parsed(words).command, Commands(expected)) << words.at(1);
}

TEST(ParseInteractiveArgs, Commands) {
    auto line = [](Words words) {
        words.insert(words.begin(), "my_prog");
        return parse_interactive_args(words);
    };
    auto rescan = line({"rescan-devices"});
    ASSERT_TRUE(rescan.has_value());
    EXPECT_EQ(std::get<RescanDevices>(*rescan), RescanDevices{});
    rescan = line({"rescan-devices", "--tcp-timeout", "200", "--mdns-timeout", "3000"});
    ASSERT_TRUE(rescan.has_value());
    EXPECT_EQ(std::get<RescanDevices>(*rescan), (RescanDevices{3000, 200}));

    auto quit = line({"quit"});
    ASSERT_TRUE(quit.has_value());
    EXPECT_TRUE(std::holds_alternative<Quit>(*quit));
    auto list = line({"list-devices"});
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(std::holds_alternative<ListDevices>(*list));

    auto get_name = line({"device", "get-name", "9999999"});
    ASSERT_TRUE(get_name.has_value());
    DeviceCommands expected;
    expected.device = 9999999;
    EXPECT_EQ(std::get<DeviceCommands>(*get_name), expected);
}

}  // namespace
}  // namespace ov_client
