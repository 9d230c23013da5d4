// A firmware update as a device takes it: start, chunks accepted only in
// order and up to the announced size, finalize writing the image out when
// the fleet asks for it, and the flash latency of chunks and finalize.
#include "handlers.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>

namespace ov_device_sim {

Reply firmware_update_start(Request &r) {
    auto selector = read_u8(r);
    auto size = selector ? read_u32(r) : std::nullopt;
    if (!size) {
        return std::nullopt;
    }
    FirmwareState &firmware = r.state.activity.firmware;
    ++firmware.start_count;
    firmware.in_progress = true;
    firmware.announced_size = *size;
    firmware.chunks_accepted = 0;
    firmware.image.clear();
    return Answer(r.code).u16(r.state.spec.chunk_size).take();
}

Reply firmware_update_send_chunk(Request &r) {
    auto index = read_u16(r);
    if (!index) {
        return std::nullopt;
    }
    auto count = read_u16(r);
    const ov_packet_t &packet = *r.packet;
    if (!count || packet.length - packet.position < *count) {
        return std::nullopt;
    }
    FirmwareState &firmware = r.state.activity.firmware;
    std::uint16_t result = 0;
    if (r.fault && r.fault->kind == FaultKind::RejectChunk) {
        result = r.fault->status == 0 ? 1 : r.fault->status;
    } else if (!firmware.in_progress || *index != firmware.chunks_accepted ||
               firmware.image.size() + *count > firmware.announced_size) {
        // Chunks are taken only in order and only as far as the announced size.
        result = 1;
    }
    if (result == 0) {
        const std::uint8_t *bytes = packet.data + packet.position;
        firmware.image.insert(firmware.image.end(), bytes, bytes + *count);
        ++firmware.chunks_accepted;
        r.latency = std::chrono::milliseconds(r.state.spec.chunk_latency_ms);
    }
    return Answer(r.code).u16(result).take();
}

namespace {

std::string output_path(const DeviceSpec &spec) {
    std::string path = spec.firmware_output;
    if (auto at = path.find(kSerialPlaceholder); at != std::string::npos) {
        path.replace(at, kSerialPlaceholder.size(), fmt::format("{:07}", spec.serial_number));
    }
    return path;
}

std::string write_image(const std::string &path, const std::vector<std::uint8_t> &image) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return fmt::format("cannot open {}", path);
    }
    bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    bool closed = std::fclose(file) == 0;
    return written && closed ? std::string{} : fmt::format("cannot write {}", path);
}

}  // namespace

Reply firmware_update_finalize(Request &r) {
    FirmwareState &firmware = r.state.activity.firmware;
    ++firmware.finalize_count;
    firmware.in_progress = false;
    if (!r.state.spec.firmware_output.empty()) {
        firmware.output_error = write_image(output_path(r.state.spec), firmware.image);
    }
    r.latency = std::chrono::milliseconds(r.state.spec.finalize_latency_ms);
    return status_only(r, r.status);
}

}  // namespace ov_device_sim
