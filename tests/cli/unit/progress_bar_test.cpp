// Formatting of the firmware progress bar: byte units, remaining time,
// elapsed time and a whole line at a fixed width, plain and coloured.
#include <gtest/gtest.h>

#include "progress_bar.hpp"

namespace ov_client {
namespace {

using namespace std::chrono_literals;

TEST(ProgressBarFormat, HumanBytes) {
    const std::pair<std::uint64_t, const char *> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {20480, "20.00 KiB"},
        {1048575, "1024.00 KiB"},
        {1048576, "1.00 MiB"},
        {5ull * 1024 * 1024 * 1024, "5.00 GiB"},
        {18446744073709551615u, "16.00 EiB"},
    };
    for (const auto &[bytes, text] : cases) EXPECT_EQ(human_bytes(bytes), text) << bytes;
}

TEST(ProgressBarFormat, EtaAndElapsed) {
    EXPECT_EQ(eta_text(0.0), "0.0s");
    EXPECT_EQ(eta_text(12.34), "12.3s");
    EXPECT_EQ(eta_text(0.06), "0.1s");
    EXPECT_EQ(elapsed_text(0s), "00:00:00");
    EXPECT_EQ(elapsed_text(3725s), "01:02:05");
    EXPECT_EQ(elapsed_text(360000s), "100:00:00");

    EXPECT_EQ(estimate_remaining(0, 100, 1s), 0.0);
    EXPECT_EQ(estimate_remaining(100, 100, 1s), 0.0);
    EXPECT_DOUBLE_EQ(estimate_remaining(25, 100, 1s), 3.0);
    EXPECT_DOUBLE_EQ(estimate_remaining(50, 100, 2500ms), 2.5);
}

TEST(ProgressBarFormat, LineFillsTheWidth) {
    const struct {
        ProgressView view;
        std::size_t width;
        std::string line;
    } cases[] = {
        {{0, 2048, 0s, "Uploading Firmware", "x"},
         64,
         "x [00:00:00] Uploading Firmware [----------] 0 B/2.00 KiB (0.0s)"},
        {{1024, 2048, 2s, "Uploading Firmware", "x"},
         69,
         "x [00:00:02] Uploading Firmware [#####>----] 1.00 KiB/2.00 KiB (2.0s)"},
        {{2048, 2048, 3s, "Done", " "},
         55,
         "  [00:00:03] Done [##########] 2.00 KiB/2.00 KiB (0.0s)"},
        // An empty image counts as complete; a narrow line leaves no bar.
        {{0, 0, 0s, "Finalizing, do not unplug device!", " "},
         40,
         "  [00:00:00] Finalizing, do not unplug device! [] 0 B/0 B (0.0s)"},
    };
    for (const auto &c : cases) EXPECT_EQ(render_progress_line(c.view, c.width, false), c.line);
}

TEST(ProgressBarFormat, ColoursSpinnerDonePartAndRest) {
    const ProgressView view{1, 2, 1s, "m", "*"};
    EXPECT_EQ(render_progress_line(view, 43, true),
              "\x1b[36m*\x1b[0m [00:00:01] m [\x1b[35m#####>\x1b[0m\x1b[37m-----\x1b[0m] 1 B/2 B "
              "(1.0s)");
}

}  // namespace
}  // namespace ov_client
