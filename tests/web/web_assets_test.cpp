// The page as the server embeds it: each file named in the manifest, byte for
// byte, at its path, so that no step of the embedding alters what was
// written (bytes beyond ASCII, quotes, backslashes, the last byte).
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "web_assets.hpp"

namespace {

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

struct ManifestLine {
    std::string file, path, content_type;
};

std::vector<ManifestLine> manifest() {
    std::ifstream file(std::string(OV_WEB_DIR) + "/assets.txt");
    std::vector<ManifestLine> lines;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line.starts_with('#')) continue;
        std::istringstream words(line);
        ManifestLine entry;
        words >> entry.file >> entry.path >> std::ws;
        std::getline(words, entry.content_type);
        lines.push_back(entry);
    }
    return lines;
}

TEST(WebAssets, EachFileOfTheManifestIsServedByteForByteAtItsPath) {
    const auto lines = manifest();
    ASSERT_FALSE(lines.empty());
    const auto assets = ov_client::serve::web_assets();
    ASSERT_EQ(assets.size(), lines.size());
    std::set<std::string_view> paths;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].file);
        EXPECT_EQ(assets[i].path, lines[i].path);
        EXPECT_EQ(assets[i].content_type, lines[i].content_type);
        EXPECT_EQ(assets[i].body, read_file(std::string(OV_WEB_DIR) + "/" + lines[i].file));
        EXPECT_TRUE(paths.insert(assets[i].path).second) << "served twice: " << assets[i].path;
    }
    EXPECT_TRUE(paths.contains("/"));
}

}  // namespace
