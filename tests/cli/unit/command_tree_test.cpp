// The command trees read from the parsers' declarations: every command and
// option they show is one the parser takes, with the names, help texts and
// value words the parser knows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "command_tree.hpp"
#include "eth_config_words.hpp"

namespace ov_client {
namespace {

using Words = std::vector<std::string>;

// Only whether the line is taken is checked, not what it parses to.
bool parses(CommandLine which, const Words &words) {
    return which == CommandLine::OneShot ? parse_args(words).has_value()
                                         : parse_interactive_args(words).has_value();
}

// Callers skip these two, so every other option must lead to a successful parse.
bool is_help_or_version(const OptionNode &option) {
    const std::string name = option.spelling();
    return name == "--help" || name == "--version";
}

// A value the parser takes for `positional`.
std::string sample(const PositionalNode &positional) {
    // A positional with fixed words gets its first one (send-tc10-command's last positional gives
    // "WAKE"); any other gets "1", which serves as serial, index or path.
    return positional.words.empty() ? "1" : positional.words.front();
}

// A value the parser takes for `option`.
std::string sample(const OptionNode &option) {
    if (!option.words.empty()) return option.words.front();
    // Options taking HOST:PORT need an address; "1" serves the numeric values.
    return option.value_name == "HOST:PORT" ? "127.0.0.1:4000" : "1";
}

// --all stands in for DEVICE, so it is tried without one.
bool stands_for_device(const OptionNode &option) {
    return option.spelling() == "--all";
}

// Runs every command of the tree through the parser: with its required
// positionals, then again with each of its options.
void expect_parser_takes(CommandLine which, const CommandNode &node, Words path) {
    // Answered by the parser itself, with text on standard output.
    if (node.name == "help" || node.name == "completion") return;
    // Only leaves are parsed; each inner command extends the path with the subcommand's name and
    // recurses.
    if (!node.subcommands.empty()) {
        for (const CommandNode &sub : node.subcommands) {
            Words deeper = path;
            deeper.push_back(sub.name);
            expect_parser_takes(which, sub, deeper);
        }
        return;
    }
    // Optional positionals, such as set-eth-config's repeating words, are left out; device false
    // drops DEVICE for an option that stands in for it.
    auto with_positionals = [&](bool device) {
        Words words = path;
        for (const PositionalNode &positional : node.positionals)
            if (positional.required && (device || positional.name != "DEVICE"))
                words.push_back(sample(positional));
        return words;
    };
    // The bare command with its required positionals must parse on its own.
    const Words words = with_positionals(true);
    EXPECT_TRUE(parses(which, words)) << fmt::format("{}", fmt::join(words, " "));
    for (const OptionNode &option : node.options) {
        if (is_help_or_version(option)) continue;
        // Each spelling, long and short, is tried in a fresh line, its value following the
        // spelling.
        for (const std::string &spelling : option.spellings()) {
            Words with_option = with_positionals(!stands_for_device(option));
            with_option.push_back(spelling);
            if (option.takes_value) with_option.push_back(sample(option));
            EXPECT_TRUE(parses(which, with_option))
                << fmt::format("{}", fmt::join(with_option, " "));
        }
    }
}

TEST(CommandTree, EveryCommandAndOptionItShowsIsTakenByTheParser) {
    for (CommandLine which : {CommandLine::OneShot, CommandLine::Interactive}) {
        const CommandNode tree = command_tree(which);
        // The root word "ov_client" plays argv[0] for both parsers.
        expect_parser_takes(which, tree, {"ov_client"});
        // The top-level options stand before a command.
        for (const OptionNode &option : tree.options) {
            if (is_help_or_version(option)) continue;
            Words words{"ov_client", option.spelling()};
            if (option.takes_value) words.push_back(sample(option));
            // list-devices exists in both trees, so it can follow a top-level option in either.
            words.push_back("list-devices");
            EXPECT_TRUE(parses(which, words)) << option.spelling();
        }
    }
}

// Both helpers keep declaration order, so the comparisons below also check order.
std::vector<std::string> names(const std::vector<CommandNode> &nodes) {
    std::vector<std::string> all;
    for (const CommandNode &node : nodes) all.push_back(node.name);
    return all;
}

std::vector<std::string> option_names(const CommandNode &node) {
    std::vector<std::string> all;
    for (const OptionNode &option : node.options) all.push_back(option.spelling());
    return all;
}

TEST(CommandTree, NamesHelpTextsAndValuesOfBothCommandLines) {
    const CommandNode one_shot = command_tree(CommandLine::OneShot);
    EXPECT_EQ(one_shot.name, "ov_client");
    EXPECT_EQ(names(one_shot.subcommands),
              (Words{"list-devices", "device", "interface", "interactive", "watch", "serve", "completion", "help"}));
    EXPECT_EQ(option_names(one_shot),
              (Words{"--help", "--version", "--mdns-timeout", "--tcp-timeout", "--verbose",
                     "--address", "--interface", "--json", "--trace"}));
    // These indexes follow the order checked above: 2 is --mdns-timeout, 0 is --help, 4 is
    // --verbose; reordering the options means updating them.
    const OptionNode &mdns = one_shot.options.at(2);
    EXPECT_TRUE(mdns.takes_value);
    EXPECT_EQ(mdns.value_name, "MDNS_TIMEOUT");
    EXPECT_EQ(one_shot.options.at(0).short_names, Words{"h"});
    EXPECT_FALSE(one_shot.options.at(4).takes_value);

    const CommandNode *device = one_shot.find("device");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->help, "Operations on the Nembra devices");
    const CommandNode *firmware = device->find("update-firmware");
    ASSERT_NE(firmware, nullptr);
    ASSERT_EQ(firmware->positionals.size(), 2u);
    EXPECT_EQ(firmware->positionals[0].name, "DEVICE");
    EXPECT_TRUE(firmware->positionals[0].required);
    EXPECT_EQ(firmware->positionals[1].help, "Path to the firmware file");
    EXPECT_TRUE(firmware->positionals[1].path);
    EXPECT_EQ(option_names(*firmware),
              (Words{"--help", "--index", "--all", "--parallel", "--no-progress"}));

    const CommandNode *interface = one_shot.find("interface");
    ASSERT_NE(interface, nullptr);
    const CommandNode *tc10 = interface->find("send-tc10-command");
    ASSERT_NE(tc10, nullptr);
    ASSERT_EQ(tc10->positionals.size(), 3u);
    // The TC10 words are listed WAKE before SLEEP, which is also what sample() picks.
    EXPECT_EQ(tc10->positionals[2].words, (Words{"WAKE", "SLEEP"}));
    const CommandNode *config = interface->find("set-eth-config");
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->positionals.size(), 3u);
    EXPECT_TRUE(config->positionals[2].repeats);
    EXPECT_FALSE(config->positionals[2].required);
    // set-eth-config's third positional repeats and may be absent, and offers exactly the words
    // parse_eth_config knows.
    EXPECT_EQ(config->positionals[2].words, eth_config_vocabulary());
    const CommandNode *completion = one_shot.find("completion");
    ASSERT_NE(completion, nullptr);
    ASSERT_EQ(completion->positionals.size(), 1u);
    EXPECT_EQ(completion->positionals[0].words, (Words{"bash", "zsh", "fish"}));

    // Inside a session: no top-level options and no `interactive`, but a
    // rescan with the timeouts and `quit`.
    const CommandNode session = command_tree(CommandLine::Interactive);
    EXPECT_EQ(names(session.subcommands),
              (Words{"list-devices", "device", "interface", "rescan-devices", "quit", "help"}));
    EXPECT_EQ(option_names(session), (Words{"--help", "--version"}));
    const CommandNode *rescan = session.find("rescan-devices");
    ASSERT_NE(rescan, nullptr);
    // Besides --help, rescan takes just the two timeouts that RescanDevices holds.
    EXPECT_EQ(option_names(*rescan), (Words{"--help", "--mdns-timeout", "--tcp-timeout"}));
}

// The help of a level lists its commands with these, and the completion
// scripts and manual page show them.
void expect_help_texts(const CommandNode &node, const std::string &path) {
    // Recurses through every level, the path in the message naming the command whose help text is
    // empty.
    for (const CommandNode &sub : node.subcommands) {
        EXPECT_NE(sub.help, "") << path << " " << sub.name;
        expect_help_texts(sub, path + " " + sub.name);
    }
}

// Covers both trees, including session-only commands such as quit.
TEST(CommandTree, EveryCommandHasAHelpText) {
    for (CommandLine which : {CommandLine::OneShot, CommandLine::Interactive})
        expect_help_texts(command_tree(which), "ov_client");
}

TEST(CommandTree, EveryConfigurationWordChangesTheConfiguration) {
    const Words base{"100", "leader"};
    // The base "100 leader" must parse on its own, or no comparison below means anything.
    const auto plain = parse_eth_config(base);
    ASSERT_TRUE(plain.has_value());
    for (const std::string &word : eth_config_vocabulary()) {
        Words words = base;
        words.push_back(word);
        const auto with_word = parse_eth_config(words);
        ASSERT_TRUE(with_word.has_value()) << word;
        // Adding one word must give a configuration different from the base, so no word is
        // accepted and ignored; an unknown word such as "foo" fails the whole parse.
        EXPECT_NE(*with_word, *plain) << word;
    }
    EXPECT_FALSE(parse_eth_config(Words{"100", "leader", "foo"}).has_value());
}

}  // namespace
}  // namespace ov_client
