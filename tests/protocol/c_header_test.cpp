// The packet layer's header used from a C11 translation unit.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" std::size_t ov_c_build_set_eth_config_frame(std::uint8_t *out, std::size_t size);

namespace {

TEST(CHeader, BuildsAFrameFromC) {
    std::vector<std::uint8_t> out(16, 0);
    const std::size_t n = ov_c_build_set_eth_config_frame(out.data(), out.size());
    out.resize(n);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x19, 0x00, 0x04, 0x00, 0x00, 0x00, 0x81, 0x06}));
}

}  // namespace
