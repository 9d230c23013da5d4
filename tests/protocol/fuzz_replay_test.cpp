// Replays the committed fuzz corpus and every saved crash input through the
// fuzz body and through the typed parsers, which the clang fuzz build cannot
// compile, so the normal and sanitizer runs cover them too.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ov_sdk_protocol/unpack.hpp"

// The fuzz body's entry point, declared with the libFuzzer signature so this test can call it
// directly with each stored input, without a fuzzing engine.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using namespace ov_sdk_protocol;

// Lists only the regular files directly inside dir and skips names starting with a dot. A missing
// directory gives an empty list, not an exception, so an absent regressions folder is accepted.
// The listing order is whatever directory_iterator yields.
std::vector<fs::path> inputs_in(const fs::path &dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
        for (const auto &entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
                files.push_back(entry.path());
            }
        }
    }
    return files;
}

// Binary mode keeps every byte as stored, so the parsers see exactly what the fuzzer saw.
std::vector<std::uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each parser gets every version from 0 to 3, so version-dependent branches all see the same
// bytes.
void run_typed_parsers(Received frame) {
    // Results are not judged here; the sanitizers and the invariants of the
    // typed values are.
    for (std::uint32_t version = 0; version <= 3; ++version) {
        for (const auto &text :
             {unpack_get_device_name(version, frame), unpack_get_device_nickname(version, frame),
              unpack_get_firmware_version(version, frame),
              unpack_get_bootloader_version(version, frame),
              unpack_get_pcb_revision(version, frame),
              unpack_get_interface_nickname(version, frame)}) {
            if (text) {
                // 127 bytes is the longest text a parser may hand back; a 128-byte unterminated
                // buffer is a decoding error in string_from_bytes.
                EXPECT_LE(text->size(), 127u);
            }
        }
        (void)unpack_get_ean(version, frame);
        (void)unpack_get_firmware_ean(version, frame);
        (void)unpack_get_feature_ean(version, frame);
        (void)unpack_get_serial_number(version, frame);
        (void)unpack_get_manufacturing_date(version, frame);
        (void)unpack_get_num_interfaces(version, frame);
        (void)unpack_identify_device(version, frame);
        (void)unpack_identify_interface(version, frame);
        (void)unpack_set_interface_nickname(version, frame);
        (void)unpack_set_eth_config(version, frame);
        (void)unpack_interface_send_tc10_command(version, frame);
        (void)unpack_firmware_update_finalize(version, frame);
        (void)unpack_set_device_nickname(version, frame);
        // The bounds follow from the link-mode bits: three speed bits (0x1, 0x2, 0x4) and two role
        // bits (0x100, 0x200) can yield at most three speeds and two roles.
        if (const auto config = unpack_get_supported_eth_configs(version, frame)) {
            EXPECT_LE(config->speeds.size(), 3u);
            EXPECT_LE(config->roles.size(), 2u);
        }
        (void)unpack_get_eth_config(version, frame);
        (void)unpack_interface_get_tc10_state(version, frame);
        (void)unpack_get_interface_status(version, frame);
        (void)unpack_firmware_update_start(version, frame);
        (void)unpack_firmware_update_send_chunk(version, frame);
    }
    (void)unpack_get_version(frame);
}

TEST(FuzzReplay, CorpusAndRegressions) {
    std::vector<fs::path> files = inputs_in(OV_PROTOCOL_CORPUS_DIR);
    // An empty corpus fails the test, so a wrong corpus path cannot pass with nothing replayed.
    ASSERT_FALSE(files.empty()) << "no seed corpus in " << OV_PROTOCOL_CORPUS_DIR;
    // Regressions are optional; an empty or missing folder adds nothing.
    for (const fs::path &regression : inputs_in(OV_PROTOCOL_REGRESSIONS_DIR)) {
        files.push_back(regression);
    }
    for (const fs::path &file : files) {
        // Names the input file in any failure raised while it runs.
        SCOPED_TRACE(file.string());
        const std::vector<std::uint8_t> bytes = read_file(file);
        // The same bytes go through the fuzz body and then through the typed parsers.
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        run_typed_parsers(bytes);
    }
}

}  // namespace
