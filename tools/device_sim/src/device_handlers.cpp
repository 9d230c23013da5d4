// Answers about the device itself: identity fields, nickname, identify.
#include "handlers.hpp"

namespace ov_device_sim {

// Each getter reads the spec at answer time, so a control edit shows in the next answer.
Reply get_version(Request &r) { return Answer(r.code).u16(r.state.spec.protocol_version).take(); }
Reply get_name(Request &r) { return Answer(r.code).text(r.state.spec.name).take(); }
Reply get_nickname(Request &r) { return Answer(r.code).text(r.state.spec.nickname).take(); }
Reply get_firmware_ean(Request &r) { return Answer(r.code).u64(r.state.spec.firmware_ean).take(); }
Reply get_feature_ean(Request &r) { return Answer(r.code).u64(r.state.spec.feature_ean).take(); }
Reply get_ean(Request &r) { return Answer(r.code).u64(r.state.spec.ean).take(); }
Reply get_serial_number(Request &r) { return Answer(r.code).u64(r.state.spec.serial_number).take(); }
Reply get_firmware_version(Request &r) { return Answer(r.code).text(r.state.spec.firmware_version).take(); }
Reply get_bootloader_version(Request &r) { return Answer(r.code).text(r.state.spec.bootloader_version).take(); }
Reply get_pcb_revision(Request &r) { return Answer(r.code).text(r.state.spec.pcb_revision).take(); }
Reply get_manufacturing_date(Request &r) { return Answer(r.code).u64(r.state.spec.manufacturing_date).take(); }

Reply get_num_interfaces(Request &r) {
    return Answer(r.code).u16(static_cast<std::uint32_t>(r.state.spec.interfaces.size())).take();
}

// A null text means no reply is sent. Invalid UTF-8 replaces the status with kStatusInvalidUtf8,
// and the nickname is stored only when the final status is success.
Reply set_nickname(Request &r) {
    bool valid = false;
    auto text = read_text(r, valid);
    if (!text) {
        return std::nullopt;
    }
    std::uint16_t status = valid ? r.status : kStatusInvalidUtf8;
    if (status == kStatusSuccess) {
        r.state.spec.nickname = std::move(*text);
    }
    return status_only(r, status);
}

Reply identify(Request &r) {
    // Only identifies answered with success are counted.
    if (r.status == kStatusSuccess) {
        ++r.state.activity.identify_count;
    }
    return status_only(r, r.status);
}

}  // namespace ov_device_sim
