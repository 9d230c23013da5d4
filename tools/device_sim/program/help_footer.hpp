// The text below ov_device_sim's option list: the output, the fleet-file
// format, flash latency and the fault kinds, for the reader of --help.
#pragma once

#include <string_view>

namespace ov_device_sim::program {

// The raw string starts right after R"( with a line break and ends with one before )", so the text
// is framed by line breaks. Its leading spaces are part of the text, and they keep the fleet-file
// sample and the fault table in columns. The sample is a layout guide, not valid JSON: it holds
// "..." and notes beside the keys. In the fault table, the value in parentheses is what a VALUE of
// 0 stands for. As an inline constexpr string_view in a header, it names one object however many
// files include it.
inline constexpr std::string_view kHelpFooter = R"(
Each device listens on its own TCP port; once all listen, one line per device
shows its address:port, serial number and EAN. The program runs until
SIGINT or SIGTERM. Discovery tests run it inside a private network
namespace (tests/netns_run), where loopback carries multicast.

Fleet file (JSON; every key optional, unknown keys are errors):
  {
    "max_connections_per_device": 256,
    "defaults": { <device keys applied to every entry> },
    "devices": [
      { "count": 3,                      repeats the entry; serials and fixed
                                         ports count up
        "protocol_version": 2,           0 and 3 make clients refuse the device
        "name": "...", "nickname": "...",
        "ean": "4012345678901",          13 digits, or a raw number; likewise
        "firmware_ean": ..., "feature_ean": ...,
        "serial_number": 1000000,
        "firmware_version": "1.4.2", "bootloader_version": "1.0.0",
        "pcb_revision": "C", "manufacturing_date": 1700000000,
        "address": "127.0.0.1", "port": 0,   0 = any free port
        "interfaces": [ { "type": 0, "link_state": 1, "link_mode": "0x282",
                          "nickname": "", "configured_link_mode": "0x282",
                          "supported_link_mode": "0x783", "tc10_state": 0 } ],
        "service_status": { "7": 3 },    status answered per request code
        "chunk_size": 1024, "finalize_status": 0,
        "chunk_latency_ms": 0,           each stored firmware chunk is answered
                                         this much later (flash write time)
        "finalize_latency_ms": 0,        likewise firmware finalize
        "firmware_output": "image-{serial}.bin",
        "faults": [ { "command": 3, "kind": "delay", "value": 500,
                      "status": 0, "once": false } ],
        "announce": { "enabled": true, "twice": false, "port_override": 9,
                      "extra_addresses_first": ["127.0.0.2"],
                      "instance_name": "" },
        "request_log_limit": 100000,
        "timeline": [ { "after_ms": 2000, "control": "link 0 down" },
                      { "after_ms": 5000, "control": "leave" } ] } ] }
  Each device is announced by mDNS as an instance of
  "_zu-command-api._tcp.local." on the interface that holds its address
  (loopback addresses on loopback only); "twice" adds a second instance name,
  "port_override" announces a port where nothing listens, and
  "extra_addresses_first" lists addresses before the listening one.
  --no-announce turns announcing off for every device.
  A device on an address that loopback serves without holding it (any of
  127/8 but 127.0.0.1; see --address-per-device) is announced from that
  address, as a host of its own, and answers queries 20 to 120 ms late, as
  separate hosts do; a client's flood defences then count it apart.
  A timeline lists changes the device goes through by itself: each step a
  control line (see below) without the serial number, carried out that many
  milliseconds after the simulator started.

Flash latency (--chunk-latency MS, --finalize-latency MS, or the fleet keys
"chunk_latency_ms", "finalize_latency_ms"): a device answers each firmware
chunk it stores, and each finalize, only after that many milliseconds, as a
device writing flash does, so that the time a fleet update takes can be
measured. Only the connection that sent the request waits; the device's other
connections and the other devices answer meanwhile.

Fault kinds (--fault CODE:KIND[:VALUE[:STATUS]][:once], CODE 0 = any):
  error_response      answer 0xBAAD
  wrong_code          answer under code VALUE (0: the right code + 2)
  short_payload       drop the last VALUE payload bytes (0: 1)
  close_mid_header    send 2 header bytes, then close
  close_mid_payload   send the header and half the payload, then close
  close               close without answering
  silent              never answer, keep the connection open
  delay               answer after VALUE milliseconds
  oversize_length     announce VALUE payload bytes (0: 5000) and send them
  status              answer service status STATUS (e.g. 53:status:0:3)
  reject_chunk        answer firmware chunk index VALUE with result STATUS (0: 1)
  close_after_chunk   acknowledge firmware chunk index VALUE, then close
  dribble             send the answer one byte every VALUE milliseconds
)";


}  // namespace ov_device_sim::program
