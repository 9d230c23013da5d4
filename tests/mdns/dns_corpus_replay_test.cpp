// Replays the DNS fuzz corpus and every saved fuzz regression through the
// parser and the round-trip check, so the sanitizer builds cover them too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dns_roundtrip.hpp"

namespace {

std::vector<std::filesystem::path> inputs() {
    std::vector<std::filesystem::path> files;
    std::stringstream dirs(OV_DNS_CORPUS_DIRS);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

TEST(DnsCorpusReplay, EveryInputKeepsTheRoundTrip) {
    const auto files = inputs();
    EXPECT_FALSE(files.empty());
    for (const auto &file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(ov_mdns_test::dns_round_trip_holds(bytes));
    }
}

}  // namespace
