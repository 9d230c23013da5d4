// What Tab completes at the interactive prompt: the word at the cursor from
// the session's command tree, or a list when the candidates share no more.
#include <gtest/gtest.h>

#include "command_tree.hpp"
#include "eth_config_words.hpp"
#include "word_completion.hpp"

namespace ov_client {
namespace {

using Words = std::vector<std::string>;

// A completion that types the given text at the cursor and lists nothing.
Completion insert(std::string text) {
    return {std::move(text), {}};
}

// A completion that types nothing and lists the choices instead, for candidates that share no more
// than the typed word; a plain {} means nothing is offered at all.
Completion choose(Words choices) {
    return {"", std::move(choices)};
}

TEST(WordCompletion, CompletesFromTheSessionTree) {
    // The interactive tree lacks the top-level options and the interactive command, so "--verb"
    // gets nothing and "inter" can only become "interface".
    const CommandNode session = command_tree(CommandLine::Interactive);
    // A whole word is inserted with a trailing space, e.g. "dev" gives "ice ". A shared prefix is
    // inserted without one, as in "th-". Where an option such as --index or --mdns-timeout waits
    // for its value, nothing is offered. Words past a command's last argument, or an unknown word,
    // also get nothing.
    const std::pair<std::string, Completion> cases[] = {
        {"", choose({"list-devices", "device", "interface", "rescan-devices", "quit", "help"})},
        {"dev", insert("ice ")},
        {"  interface   get-eth-c", insert("onfig ")},
        {"interface get-e", insert("th-")},
        {"device get-n", choose({"get-name", "get-nickname"})},
        {"device get-name --in", insert("dex ")},
        {"device get-name 5 --index ", {}},
        {"device get-info --all --par", insert("allel ")},
        {"device get-info --parallel 4 --a", insert("ll ")},
        {"rescan-devices --m", insert("dns-timeout ")},
        {"rescan-devices --mdns-timeout ", {}},
        {"rescan-devices --mdns-timeout 100 --t", insert("cp-timeout ")},
        {"interface send-tc10-command 1 0 S", insert("LEEP ")},
        {"interface send-tc10-command 1 0 ", choose({"WAKE", "SLEEP"})},
        {"interface send-tc10-command --index 1 ", {}},
        {"interface send-tc10-command 1 0 WAKE ", {}},
        {"interface set-eth-config 1 0 100 lea", insert("der ")},
        {"interface set-eth-config 1 0 100 leader an", insert("eg ")},
        {"interface set-eth-config 1 0 10", choose({"10", "10mb", "10mbit", "100", "100mb",
                                                    "100mbit", "1000", "1000mb", "1000mbit"})},
        {"interface set-eth-config 1 0 ", choose(eth_config_vocabulary())},
        // --all takes the device's place.
        {"interface set-eth-config --all 0 ", choose(eth_config_vocabulary())},
        {"interface set-eth-config 0 --all ", choose(eth_config_vocabulary())},
        // Not in the session: the top-level options and `interactive`.
        {"--verb", {}},
        {"inter", insert("face ")},
        {"quit x", {}},
        {"frob ", {}},
        {"device x", {}},
        // Quoted or escaped words, comments and lines that do not split.
        {"\"dev", {}},
        {"'dev'", {}},
        {"d\\ev", {}},
        {"list-devices # dev", {}},
        {"#", {}},
    };
    // Lines with quotes, escapes or a comment get no completion, even where the bare word would
    // match.
    for (const auto &[line, expected] : cases)
        EXPECT_EQ(complete_at_cursor(session, line), expected) << '"' << line << '"';
}

TEST(WordCompletion, OneShotTreeHasTheTopLevelOptionsAndCompletion) {
    // The one-shot tree keeps the top-level options and the completion command.
    const CommandNode one_shot = command_tree(CommandLine::OneShot);
    EXPECT_EQ(completion_candidates(one_shot, {}, "--"),
              (Words{"--help", "--version", "--mdns-timeout", "--tcp-timeout", "--verbose",
                     "--address", "--interface", "--json", "--trace"}));
    // Top-level options and their values before the command are stepped over, so "li" still
    // completes among the commands.
    EXPECT_EQ(completion_candidates(one_shot, {"--address", "127.0.0.1:4000"}, "li"),
              (Words{"list-devices"}));
    EXPECT_EQ(completion_candidates(one_shot, {"--tcp-timeout", "5"}, "comp"),
              (Words{"completion"}));
    // The completion command's one argument is a shell name, and nothing may follow it.
    EXPECT_EQ(completion_candidates(one_shot, {"completion"}, ""), (Words{"bash", "zsh", "fish"}));
    EXPECT_EQ(completion_candidates(one_shot, {"completion", "zsh"}, ""), Words{});
}

}  // namespace
}  // namespace ov_client
