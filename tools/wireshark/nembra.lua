-- Wireshark dissector for the Nembra device protocol (protocol versions 1
-- and 2) over TCP: finds it on any port by its frame header, reassembles
-- frames across segments, names every field, pairs each answer with its
-- request and marks what is malformed as expert info.
--
-- Load it without installing:  tshark -X lua_script:tools/wireshark/nembra.lua
-- The ov-client package installs it among Wireshark's global Lua plugins.

local nembra = Proto("nembra", "Nembra device protocol")

local HEADER = 4
local ERROR_RESPONSE = 0xBAAD
local TEXT_LIMIT = 127 -- longest text ov_client accepts from a device

---------------------------------------------------------------------------
-- Names

local service_status_names = {
    [0] = "OV_SERVICE_STATUS_SUCCESS",
    [1] = "OV_SERVICE_STATUS_NOT_IMPLEMENTED",
    [2] = "OV_SERVICE_STATUS_UNSPECIFIED_ERROR",
    [3] = "OV_SERVICE_STATUS_OPERATION_FAILED",
    [4] = "OV_SERVICE_STATUS_OPERATION_NOT_PERMITTED",
    [5] = "OV_SERVICE_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE",
    [6] = "OV_SERVICE_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE",
    [7] = "OV_SERVICE_STATUS_NOT_CONNECTED",
    [8] = "OV_SERVICE_STATUS_SOCKET_READ_ERROR",
    [9] = "OV_SERVICE_STATUS_SOCKET_WRITE_ERROR",
    [10] = "OV_SERVICE_STATUS_TIMED_OUT",
    [11] = "OV_SERVICE_STATUS_UNKNOWN_NETWORK_ERROR",
    [12] = "OV_SERVICE_STATUS_UNABLE_TO_OPEN_SOCKET",
    [13] = "OV_SERVICE_STATUS_BUFFER_TOO_SMALL",
    [14] = "OV_SERVICE_STATUS_EXCEEDING_STRING_LENGTH_LIMIT",
    [15] = "OV_SERVICE_STATUS_INVALID_UTF8",
    [16] = "OV_SERVICE_STATUS_UNABLE_TO_ALLOCATE_MEMORY",
    [17] = "OV_SERVICE_STATUS_INVALID_ARGUMENT",
    [18] = "OV_SERVICE_STATUS_INVALID_INTERFACE",
    [19] = "OV_SERVICE_STATUS_INVALID_COMBINATION",
    [20] = "OV_SERVICE_STATUS_PROTOCOL_ERROR",
    [21] = "OV_SERVICE_STATUS_MAX",
}

-- What the client library reports for an answer with the error response
-- code.
local SERVICE_API_ERROR = 10
local protocol_status_names = { [SERVICE_API_ERROR] = "OV_PROTOCOL_STATUS_SERVICE_API_ERROR" }

local interface_type_names = { [0] = "T1", [1] = "_OV_INTERFACE_RESERVED_1", [2] = "T" }
local link_state_names = { [0] = "Link down", [1] = "Link up" }
local tc10_command_names = { [0] = "Sleep", [1] = "Wake" }
local tc10_state_names = { [0] = "Normal", [1] = "Sleep", [2] = "Sleep Failed", [3] = "Sleep Aborted" }
local chunk_result_names = { [0] = "Accepted" }

---------------------------------------------------------------------------
-- Fields

local f = {
    length = ProtoField.uint16("nembra.length", "Length", base.DEC),
    message = ProtoField.string("nembra.message", "Message"),
    payload = ProtoField.bytes("nembra.payload", "Payload"),
    trailing = ProtoField.bytes("nembra.trailing", "Trailing bytes"),

    protocol_version = ProtoField.uint16("nembra.protocol_version", "Protocol version", base.DEC),
    service_status = ProtoField.uint16("nembra.service_status", "Service status", base.DEC, service_status_names),
    service_status_name = ProtoField.string("nembra.service_status.name", "Service status name"),
    protocol_status = ProtoField.uint32("nembra.protocol_status", "Client status", base.DEC, protocol_status_names),
    protocol_status_name = ProtoField.string("nembra.protocol_status.name", "Client status name"),

    text_length = ProtoField.uint16("nembra.text_length", "Text length", base.DEC),
    name = ProtoField.string("nembra.name", "Name"),
    nickname = ProtoField.string("nembra.nickname", "Nickname"),
    firmware_version = ProtoField.string("nembra.firmware_version", "Firmware version"),
    bootloader_version = ProtoField.string("nembra.bootloader_version", "Bootloader version"),
    pcb_revision = ProtoField.string("nembra.pcb_revision", "PCB revision"),

    ean = ProtoField.string("nembra.ean", "EAN"),
    firmware_ean = ProtoField.string("nembra.firmware_ean", "Firmware EAN"),
    feature_ean = ProtoField.string("nembra.feature_ean", "Feature EAN"),
    ean_value = ProtoField.uint64("nembra.ean.value", "EAN value", base.HEX),
    serial_number = ProtoField.string("nembra.serial_number", "Serial number"),
    serial_number_value = ProtoField.uint64("nembra.serial_number.value", "Serial number value", base.DEC),
    manufacturing_date = ProtoField.absolute_time("nembra.manufacturing_date", "Manufacturing date", base.UTC),
    manufacturing_seconds = ProtoField.uint64("nembra.manufacturing_date.seconds", "Manufacturing date (seconds since 1970)", base.DEC),
    num_interfaces = ProtoField.uint16("nembra.num_interfaces", "Number of interfaces", base.DEC),

    interface = ProtoField.uint16("nembra.interface", "Interface", base.DEC),
    interface_type = ProtoField.uint8("nembra.interface_type", "Interface type", base.DEC, interface_type_names),
    status_reserved = ProtoField.uint8("nembra.status_reserved", "Not interpreted", base.HEX),
    link_state = ProtoField.uint8("nembra.link_state", "Link state", base.DEC, link_state_names),
    link_mode = ProtoField.uint16("nembra.link_mode", "Link modes", base.HEX),
    mode_10 = ProtoField.bool("nembra.link_mode.10mbit", "10 Mbit", 16, nil, 0x001),
    mode_100 = ProtoField.bool("nembra.link_mode.100mbit", "100 Mbit", 16, nil, 0x002),
    mode_1000 = ProtoField.bool("nembra.link_mode.1000mbit", "1000 Mbit", 16, nil, 0x004),
    mode_half = ProtoField.bool("nembra.link_mode.half_duplex", "Half duplex", 16, nil, 0x040),
    mode_full = ProtoField.bool("nembra.link_mode.full_duplex", "Full duplex", 16, nil, 0x080),
    mode_follower = ProtoField.bool("nembra.link_mode.follower", "Follower", 16, nil, 0x100),
    mode_leader = ProtoField.bool("nembra.link_mode.leader", "Leader", 16, nil, 0x200),
    mode_aneg = ProtoField.bool("nembra.link_mode.aneg", "Auto-negotiation", 16, nil, 0x400),
    speed = ProtoField.string("nembra.speed", "Speed"),
    role = ProtoField.string("nembra.role", "Role"),

    tc10_command = ProtoField.uint8("nembra.tc10.command", "TC10 command", base.DEC, tc10_command_names),
    tc10_state = ProtoField.uint8("nembra.tc10.state", "TC10 state", base.DEC, tc10_state_names),

    fw_selector = ProtoField.uint8("nembra.firmware.selector", "Selector", base.DEC),
    fw_image_size = ProtoField.uint32("nembra.firmware.image_size", "Image size", base.DEC),
    fw_chunk_size = ProtoField.uint16("nembra.firmware.chunk_size", "Chunk size asked for", base.DEC),
    chunk_index = ProtoField.uint16("nembra.chunk.index", "Chunk index", base.DEC),
    chunk_size = ProtoField.uint16("nembra.chunk.size", "Chunk size", base.DEC),
    chunk_offset = ProtoField.uint32("nembra.chunk.offset", "Chunk offset", base.DEC),
    chunk_data = ProtoField.bytes("nembra.chunk.data", "Chunk data"),
    chunk_result = ProtoField.uint16("nembra.chunk.result", "Chunk result", base.DEC, chunk_result_names),

    response_in = ProtoField.framenum("nembra.response_in", "Response in", base.NONE, frametype.RESPONSE),
    request_in = ProtoField.framenum("nembra.request_in", "Request in", base.NONE, frametype.REQUEST),
    time = ProtoField.relative_time("nembra.time", "Time since request"),
}

local e = {
    unknown_command = ProtoExpert.new("nembra.unknown_command", "Unknown command code",
        expert.group.UNDECODED, expert.severity.WARN),
    length_past_frame = ProtoExpert.new("nembra.length_past_frame", "Length runs past the end of the frame",
        expert.group.MALFORMED, expert.severity.ERROR),
    short_payload = ProtoExpert.new("nembra.short_payload", "Frame ends before the message does",
        expert.group.MALFORMED, expert.severity.ERROR),
    trailing_bytes = ProtoExpert.new("nembra.trailing_bytes", "Bytes after the last field",
        expert.group.PROTOCOL, expert.severity.WARN),
    no_request = ProtoExpert.new("nembra.no_request", "Answer without request",
        expert.group.SEQUENCE, expert.severity.WARN),
    wrong_request = ProtoExpert.new("nembra.wrong_request", "Answer to the wrong request",
        expert.group.SEQUENCE, expert.severity.ERROR),
    wrong_direction = ProtoExpert.new("nembra.wrong_direction", "Answer sent by the host",
        expert.group.SEQUENCE, expert.severity.WARN),
    bad_utf8 = ProtoExpert.new("nembra.bad_utf8", "Text is not UTF-8",
        expert.group.MALFORMED, expert.severity.ERROR),
    text_too_long = ProtoExpert.new("nembra.text_too_long", "Text longer than a client accepts",
        expert.group.PROTOCOL, expert.severity.WARN),
    error_response = ProtoExpert.new("nembra.error_response", "Error response",
        expert.group.RESPONSE_CODE, expert.severity.WARN),
    service_status = ProtoExpert.new("nembra.service_status.failed", "Device reports a failure",
        expert.group.RESPONSE_CODE, expert.severity.WARN),
    chunk_rejected = ProtoExpert.new("nembra.chunk.rejected", "Firmware chunk rejected",
        expert.group.RESPONSE_CODE, expert.severity.WARN),
    not_in_version = ProtoExpert.new("nembra.not_in_version", "Message not in the device's protocol version",
        expert.group.PROTOCOL, expert.severity.WARN),
    unfamiliar_version = ProtoExpert.new("nembra.unfamiliar_version", "Protocol version the client does not speak",
        expert.group.PROTOCOL, expert.severity.WARN),
    bad_link_mode = ProtoExpert.new("nembra.bad_link_mode", "Link modes the client cannot read",
        expert.group.PROTOCOL, expert.severity.WARN),
}
nembra.experts = e

---------------------------------------------------------------------------
-- Field decoders: each reads one field at ctx.offset, adds it to ctx.tree
-- and advances. A decoder has a fixed width or is counted (a u16 byte count,
-- then the bytes); the heuristic derives each message's length rule from
-- them.

local function u16(tvb, offset) return tvb(offset, 2):le_uint() end

-- Checks a text against well-formed UTF-8 as the Unicode Standard defines
-- it (no overlong forms, no surrogates, nothing above U+10FFFF) and returns
-- it for display with each byte that breaks the rules shown as U+FFFD.
local REPLACEMENT = "\239\191\189"
local function utf8_text(bytes)
    local shown, valid = {}, true
    local i, n = 1, #bytes
    while i <= n do
        local b = bytes:byte(i)
        local need, lo, hi = -1, 0x80, 0xBF
        if b <= 0x7F then need = 0
        elseif b >= 0xC2 and b <= 0xDF then need = 1
        elseif b >= 0xE0 and b <= 0xEF then
            need = 2
            if b == 0xE0 then lo = 0xA0 elseif b == 0xED then hi = 0x9F end
        elseif b >= 0xF0 and b <= 0xF4 then
            need = 3
            if b == 0xF0 then lo = 0x90 elseif b == 0xF4 then hi = 0x8F end
        end
        local ok = need >= 0 and i + need <= n
        for k = 1, ok and need or 0 do
            local c = bytes:byte(i + k)
            if c < lo or c > hi then ok = false break end
            lo, hi = 0x80, 0xBF
        end
        if ok then
            shown[#shown + 1] = bytes:sub(i, i + need)
            i = i + need + 1
        else
            shown[#shown + 1] = REPLACEMENT
            valid = false
            i = i + 1
        end
    end
    return valid, table.concat(shown)
end

-- An EAN is 13 BCD digits: printed as the client prints it, 2-5-5-1.
local function ean_text(value)
    local function group(shift, bits)
        return value:rshift(shift):band(UInt64(bit32.lshift(1, bits) - 1)):tonumber()
    end
    return string.format("%02x-%05x-%05x-%d", group(44, 12), group(24, 20), group(4, 20), group(0, 4))
end

local function serial_text(value)
    local digits = tostring(value)
    return string.rep("0", 7 - #digits) .. digits
end

-- Speed of one link, as the typed layer reads it: the lowest speed bit wins.
local function speed_text(speed_bit, mode)
    local duplex = (bit32.band(mode, 0x080) ~= 0) and "Full" or "Half"
    return string.format("%sMbit %s Duplex", ({ [1] = "10", [2] = "100", [4] = "1000" })[speed_bit], duplex)
end

local function need(ctx, width, what)
    local left = ctx.stop - ctx.offset
    if left >= width then return true end
    ctx.tree:add_proto_expert_info(e.short_payload,
        string.format("Frame ends before %s (%d bytes needed, %d left)", what, width, left))
    ctx.broken = true
    return false
end

local function fixed(width, label, decode)
    return { width = width, decode = function(ctx)
        if not need(ctx, width, label) then return end
        decode(ctx, ctx.tvb(ctx.offset, width))
        ctx.offset = ctx.offset + width
    end }
end

local function uint(field, width, label, summary)
    return fixed(width, label, function(ctx, range)
        ctx.tree:add_le(field, range)
        if summary then ctx.summary[#ctx.summary + 1] = summary(range:le_uint()) end
    end)
end

local function text(field, label)
    return { counted = true, decode = function(ctx)
        if not need(ctx, 2, label .. " length") then return end
        local count = u16(ctx.tvb, ctx.offset)
        local count_item = ctx.tree:add_le(f.text_length, ctx.tvb(ctx.offset, 2))
        ctx.offset = ctx.offset + 2
        local left = ctx.stop - ctx.offset
        if count > left then
            count_item:add_proto_expert_info(e.length_past_frame,
                string.format("%s of %d bytes runs past the end of the frame (%d bytes left)", label, count, left))
            ctx.broken = true
            count = left
        end
        local range = ctx.tvb(ctx.offset, count)
        local valid, shown = utf8_text(range:raw())
        local item = ctx.tree:add(field, range, shown)
        if not valid then
            item:add_proto_expert_info(e.bad_utf8, label .. " is not well-formed UTF-8")
        end
        if ctx.is_response and count > TEXT_LIMIT then
            item:add_proto_expert_info(e.text_too_long,
                string.format("%s of %d bytes; ov_client accepts at most %d", label, count, TEXT_LIMIT))
        end
        ctx.summary[#ctx.summary + 1] = '"' .. shown .. '"'
        ctx.offset = ctx.offset + count
    end }
end

local interface = uint(f.interface, 2, "the interface", function(v) return "interface " .. v end)

local status = fixed(2, "the service status", function(ctx, range)
    local value = range:le_uint()
    local name = service_status_names[value] or ("status " .. value)
    ctx.tree:add_le(f.service_status, range)
    local item = ctx.tree:add(f.service_status_name, range, name)
    item:set_generated()
    if value ~= 0 then
        item:add_proto_expert_info(e.service_status, "Device reports " .. name)
        ctx.summary[#ctx.summary + 1] = name
    end
end)

local function ean(field, label)
    return fixed(8, label, function(ctx, range)
        local value = range:le_uint64()
        local item = ctx.tree:add(field, range, ean_text(value))
        item:add_le(f.ean_value, range)
        ctx.summary[#ctx.summary + 1] = ean_text(value)
    end)
end

local serial_number = fixed(8, "the serial number", function(ctx, range)
    local value = range:le_uint64()
    local item = ctx.tree:add(f.serial_number, range, serial_text(value))
    item:add_le(f.serial_number_value, range)
    ctx.summary[#ctx.summary + 1] = serial_text(value)
end)

local manufacturing_date = fixed(8, "the manufacturing date", function(ctx, range)
    local seconds = range:le_uint64()
    local item = ctx.tree:add(f.manufacturing_date, range, NSTime.new(seconds:tonumber(), 0))
    item:add_le(f.manufacturing_seconds, range)
end)

-- A link-mode bit set. As the interface status it names one speed and role;
-- as a configuration, every speed and role it holds.
local function link_mode(as_status)
    return fixed(2, "the link modes", function(ctx, range)
        local mode = range:le_uint()
        local item = ctx.tree:add_le(f.link_mode, range)
        for _, bit in ipairs({ f.mode_10, f.mode_100, f.mode_1000, f.mode_half, f.mode_full,
            f.mode_follower, f.mode_leader, f.mode_aneg }) do
            item:add_le(bit, range)
        end
        local function problem(text) item:add_proto_expert_info(e.bad_link_mode, text) end
        if bit32.band(mode, 0x0C0) == 0x0C0 then problem("Both full and half duplex") end
        local speeds = {}
        for _, bit in ipairs({ 1, 2, 4 }) do
            if bit32.band(mode, bit) ~= 0 then speeds[#speeds + 1] = speed_text(bit, mode) end
        end
        if as_status then
            if #speeds == 0 then problem("No speed") else speeds = { speeds[1] } end
        end
        for _, s in ipairs(speeds) do ctx.tree:add(f.speed, range, s):set_generated() end
        local roles = {}
        if as_status then
            roles[1] = (bit32.band(mode, 0x200) ~= 0) and "Leader" or "Follower"
        else
            if bit32.band(mode, 0x200) ~= 0 then roles[#roles + 1] = "Leader" end
            if bit32.band(mode, 0x100) ~= 0 then roles[#roles + 1] = "Follower" end
        end
        for _, r in ipairs(roles) do ctx.tree:add(f.role, range, r):set_generated() end
        ctx.summary[#ctx.summary + 1] = table.concat(speeds, " | ") .. (#roles > 0 and (", " .. table.concat(roles, " | ")) or "")
    end)
end

local chunk_data = { counted = true, decode = function(ctx)
    if not need(ctx, 2, "the chunk size") then return end
    local count = u16(ctx.tvb, ctx.offset)
    local size_item = ctx.tree:add_le(f.chunk_size, ctx.tvb(ctx.offset, 2))
    ctx.offset = ctx.offset + 2
    local left = ctx.stop - ctx.offset
    if count > left then
        size_item:add_proto_expert_info(e.length_past_frame,
            string.format("Chunk of %d bytes runs past the end of the frame (%d bytes left)", count, left))
        ctx.broken = true
        count = left
    end
    if ctx.record.chunk_offset then
        local item = ctx.tree:add(f.chunk_offset, ctx.record.chunk_offset):set_generated()
        if ctx.record.offset_assumed then item:append_text(" (assumed: earlier chunks are not in the capture)") end
        ctx.summary[#ctx.summary + 1] = string.format("offset %d", ctx.record.chunk_offset)
    end
    ctx.summary[#ctx.summary + 1] = string.format("size %d", count)
    ctx.tree:add(f.chunk_data, ctx.tvb(ctx.offset, count))
    ctx.offset = ctx.offset + count
end }

local function chunk_result()
    return fixed(2, "the chunk result", function(ctx, range)
        local value = range:le_uint()
        local item = ctx.tree:add_le(f.chunk_result, range)
        if value ~= 0 then
            item:add_proto_expert_info(e.chunk_rejected, "Device rejected the chunk with result " .. value)
            ctx.summary[#ctx.summary + 1] = "rejected " .. value
        else
            ctx.summary[#ctx.summary + 1] = "accepted"
        end
    end)
end

---------------------------------------------------------------------------
-- The message catalogue: request code, name (as ov_client --trace names
-- it), the protocol version that added it, request fields, answer fields.

local catalogue = {
    { 1, "get-version", 1, {}, { uint(f.protocol_version, 2, "the protocol version", function(v) return "version " .. v end) } },
    { 3, "get-name", 1, {}, { text(f.name, "Name") } },
    { 5, "set-nickname", 2, { text(f.nickname, "Nickname") }, { status } },
    { 7, "identify", 1, {}, { status } },
    { 9, "get-firmware-ean", 1, {}, { ean(f.firmware_ean, "the firmware EAN") } },
    { 11, "get-feature-ean", 1, {}, { ean(f.feature_ean, "the feature EAN") } },
    { 13, "get-num-interfaces", 1, {}, { uint(f.num_interfaces, 2, "the interface count", function(v) return v .. " interfaces" end) } },
    { 15, "interface-get-nickname", 1, { interface }, { text(f.nickname, "Nickname") } },
    { 17, "interface-set-nickname", 1, { interface, text(f.nickname, "Nickname") }, { status } },
    { 19, "interface-get-status", 1, { interface },
        { uint(f.interface_type, 1, "the interface type"), uint(f.status_reserved, 1, "the reserved byte"),
          link_mode(true), uint(f.link_state, 1, "the link state", function(v) return link_state_names[v] or ("link state " .. v) end) } },
    { 21, "interface-identify", 1, { interface }, { status } },
    { 23, "interface-get-supported-eth-configs", 1, { interface }, { status, link_mode(false) } },
    { 25, "interface-set-eth-config", 1, { interface, link_mode(false) }, { status } },
    { 27, "interface-get-eth-config", 1, { interface }, { status, link_mode(false) } },
    { 29, "get-serial-number", 1, {}, { serial_number } },
    { 33, "get-firmware-version", 1, {}, { text(f.firmware_version, "Firmware version") } },
    { 37, "get-bootloader-version", 1, {}, { text(f.bootloader_version, "Bootloader version") } },
    { 39, "get-ean", 1, {}, { ean(f.ean, "the EAN") } },
    { 41, "get-pcb-revision", 1, {}, { text(f.pcb_revision, "PCB revision") } },
    { 49, "firmware-update-start", 1,
        { uint(f.fw_selector, 1, "the selector"), uint(f.fw_image_size, 4, "the image size", function(v) return "image " .. v .. " bytes" end) },
        { uint(f.fw_chunk_size, 2, "the chunk size", function(v) return "chunks of " .. v .. " bytes" end) } },
    { 51, "firmware-update-send-chunk", 1,
        { uint(f.chunk_index, 2, "the chunk index", function(v) return "chunk " .. v end), chunk_data },
        { chunk_result() } },
    { 53, "firmware-update-finalize", 1, {}, { status } },
    { 69, "get-manufacturing-date", 1, {}, { manufacturing_date } },
    { 77, "interface-send-tc10-command", 2,
        { interface, uint(f.tc10_command, 1, "the TC10 command", function(v) return tc10_command_names[v] or ("command " .. v) end) },
        { status } },
    { 79, "interface-get-tc10-state", 2, { interface },
        { status, uint(f.tc10_state, 1, "the TC10 state", function(v) return tc10_state_names[v] or ("state " .. v) end) } },
    { 81, "get-nickname", 2, {}, { text(f.nickname, "Nickname") } },
}

-- Payload length rule of a field list: exactly the sum of the widths, or,
-- when the list ends in a counted field, that prefix plus 2 plus the count.
local function shape(fields)
    local width = 0
    for _, field in ipairs(fields) do
        if field.counted then return { prefix = width, counted = true } end
        width = width + field.width
    end
    return { prefix = width }
end

-- code -> { name, version, fields, shape, request (true/false), request_code }
local messages = {}
local command_names = { [ERROR_RESPONSE] = "error response" }
for _, row in ipairs(catalogue) do
    local code, name, version, request, answer = row[1], row[2], row[3], row[4], row[5]
    messages[code] = { name = name, version = version, fields = request, shape = shape(request), request = true, request_code = code }
    messages[code + 1] = { name = name .. " response", version = version, fields = answer, shape = shape(answer), request = false, request_code = code }
    command_names[code] = name
    command_names[code + 1] = name .. " response"
end
f.command = ProtoField.uint16("nembra.command", "Command", base.DEC_HEX, command_names)
f.answers = ProtoField.uint16("nembra.answers", "Answers request", base.DEC_HEX, command_names)
nembra.fields = f

---------------------------------------------------------------------------
-- Finding the protocol in a segment nobody claimed: every frame header in
-- it must carry a known code and the exact length its message has.

local function plausible_frame(tvb, offset)
    local left = tvb:len() - offset
    if left < HEADER then return nil end
    local code, length = u16(tvb, offset), u16(tvb, offset + 2)
    if code == ERROR_RESPONSE then
        return (length == 0 or length == 2) and length or nil
    end
    local message = messages[code]
    if not message then return nil end
    local rule = message.shape
    if not rule.counted then return length == rule.prefix and length or nil end
    if length < rule.prefix + 2 then return nil end
    local count_at = offset + HEADER + rule.prefix
    if count_at + 2 <= tvb:len() and u16(tvb, count_at) + rule.prefix + 2 ~= length then return nil end
    return length
end

local function looks_like_nembra(tvb)
    local offset = 0
    for _ = 1, 16 do
        local length = plausible_frame(tvb, offset)
        if not length then return false end
        offset = offset + HEADER + length
        -- A frame may continue in the next segment, and the next header may
        -- start in this one.
        if tvb:len() - offset < HEADER then return true end
    end
    return true
end

---------------------------------------------------------------------------
-- Conversation state, filled on the first pass and read on every pass.
-- streams: per TCP stream, the device's endpoint, its protocol version, the
-- requests waiting for answers and the firmware update in progress.
-- pdus: per frame number and place in the frame, what the first pass
-- learned about that message.

local streams, pdus = {}, {}

function nembra.init()
    streams, pdus = {}, {}
end

local tcp_stream = Field.new("tcp.stream")

local function stream_of(pinfo)
    local values = { tcp_stream() }
    if #values > 0 then return values[#values].value end
    -- Outside TCP (Decode As on another transport): one stream per address pair.
    local a = tostring(pinfo.src) .. ":" .. pinfo.src_port
    local b = tostring(pinfo.dst) .. ":" .. pinfo.dst_port
    return a < b and (a .. "-" .. b) or (b .. "-" .. a)
end

local function is_request_code(code)
    return code ~= ERROR_RESPONSE and code % 2 == 1
end

-- What the first pass learns about one message: its role, the request it
-- answers or the answer it got, and the firmware chunk's offset.
local function learn(tvb, pinfo, code)
    local id = stream_of(pinfo)
    local st = streams[id]
    local source = tostring(pinfo.src) .. ":" .. pinfo.src_port
    if not st then
        local device = is_request_code(code) and (tostring(pinfo.dst) .. ":" .. pinfo.dst_port) or source
        st = { device = device, pending = {}, version = nil, firmware = nil }
        streams[id] = st
    end
    local record = { frame = pinfo.number, time = pinfo.abs_ts, code = code, version = st.version, is_request = false }
    local length = tvb:len()
    record.from_device = source == st.device
    if not record.from_device then
        if not is_request_code(code) then
            record.host_sent_answer = true
            return record
        end
        record.is_request = true
        table.insert(st.pending, record)
        if code == 49 then
            st.firmware = { offsets = {}, sizes = {} }
        elseif code == 51 and length >= 8 then
            local index, size = u16(tvb, 4), u16(tvb, 6)
            local fw = st.firmware or { offsets = {}, sizes = {} }
            st.firmware = fw
            local offset = fw.offsets[index]
            if not offset then
                if index == 0 then offset = 0
                elseif fw.offsets[index - 1] then offset = fw.offsets[index - 1] + fw.sizes[index - 1]
                else
                    offset = index * (fw.chunk_size or size)
                    record.offset_assumed = true
                end
            end
            fw.offsets[index], fw.sizes[index] = offset, size
            record.chunk_offset = offset
        end
        return record
    end
    local request = table.remove(st.pending, 1)
    if request then
        record.request = request
        request.response = record
        if request.code == 49 and code == 50 and length >= 6 and st.firmware then
            st.firmware.chunk_size = u16(tvb, 4)
        end
    end
    if code == 2 and length >= 6 then st.version = u16(tvb, 4) end
    return record
end

---------------------------------------------------------------------------
-- One message.

local function add_pairing(tree, record)
    if record.host_sent_answer then return end
    if record.is_request then
        if record.response then
            tree:add(f.response_in, record.response.frame):set_generated()
        end
        return
    end
    local request = record.request
    if not request then
        tree:add_proto_expert_info(e.no_request, "Answer without a request before it in this connection")
        return
    end
    tree:add(f.request_in, request.frame):set_generated()
    local delta = record.time - request.time
    local seconds = math.floor(delta)
    tree:add(f.time, NSTime.new(seconds, math.floor((delta - seconds) * 1e9 + 0.5))):set_generated()
    tree:add(f.answers, request.code):set_generated()
    if record.code ~= ERROR_RESPONSE and record.code ~= request.code + 1 then
        tree:add_proto_expert_info(e.wrong_request, string.format(
            "Answer 0x%04x (%s) to request 0x%04x (%s), which is answered by 0x%04x",
            record.code, command_names[record.code] or "unknown", request.code,
            command_names[request.code] or "unknown", request.code + 1))
    end
end

local function dissect_message(tvb, pinfo, root)
    local ordinal = tonumber(pinfo.private.nembra_pdus or "0") + 1
    pinfo.private.nembra_pdus = tostring(ordinal)
    local key = pinfo.number .. ":" .. ordinal

    local code, length = u16(tvb, 0), u16(tvb, 2)
    local record = pdus[key]
    if not record then
        record = pinfo.visited and { frame = pinfo.number, is_request = is_request_code(code), code = code }
            or learn(tvb, pinfo, code)
        pdus[key] = record
    end

    local message = messages[code]
    local name = command_names[code] or string.format("unknown command 0x%04x", code)
    local tree = root:add(nembra, tvb())
    tree:add_le(f.command, tvb(0, 2))
    tree:add_le(f.length, tvb(2, 2))
    tree:add(f.message, name):set_generated()

    local ctx = { tvb = tvb, offset = HEADER, stop = tvb:len(), tree = tree, summary = {},
        record = record, is_response = not record.is_request }
    if record.host_sent_answer then
        tree:add_proto_expert_info(e.wrong_direction, "The host sent an answer code")
    end
    if code == ERROR_RESPONSE then
        tree:add(f.protocol_status, SERVICE_API_ERROR):set_generated()
        tree:add(f.protocol_status_name, protocol_status_names[SERVICE_API_ERROR]):set_generated()
        if record.request then
            name = "error response to " .. (command_names[record.request.code] or "unknown command")
        end
        tree:add_proto_expert_info(e.error_response, "Device answered " .. name)
        if ctx.stop - ctx.offset >= 2 then status.decode(ctx) end
    elseif not message then
        tree:add_proto_expert_info(e.unknown_command, string.format("Unknown command code 0x%04x", code))
    else
        if record.is_request and record.version and message.version > record.version then
            tree:add_proto_expert_info(e.not_in_version, string.format(
                "%s exists from protocol version %d; the device speaks version %d",
                message.name, message.version, record.version))
        end
        for _, field in ipairs(message.fields) do
            if ctx.broken then break end
            field.decode(ctx)
        end
        if code == 2 and ctx.offset == HEADER + 2 then
            local version = u16(tvb, HEADER)
            if version < 1 or version > 2 then
                tree:add_proto_expert_info(e.unfamiliar_version, string.format(
                    "The device speaks protocol version %d; the client speaks 1 and 2", version))
            end
        end
    end
    if ctx.offset < ctx.stop then
        local rest = tvb(ctx.offset, ctx.stop - ctx.offset)
        if (message or code == ERROR_RESPONSE) and not ctx.broken then
            tree:add(f.trailing, rest):add_proto_expert_info(e.trailing_bytes,
                string.format("%d bytes after the last field", rest:len()))
        else
            tree:add(f.payload, rest)
        end
    end
    add_pairing(tree, record)

    local info = name
    if #ctx.summary > 0 then info = info .. " " .. table.concat(ctx.summary, ", ") end
    tree:append_text(", " .. info)
    if ordinal == 1 then pinfo.cols.info:set(info) else pinfo.cols.info:append(" | " .. info) end
    return tvb:len()
end

local function frame_length(tvb, pinfo, offset)
    return HEADER + u16(tvb, offset + 2)
end

function nembra.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol:set("Nembra")
    dissect_tcp_pdus(tvb, tree, HEADER, frame_length, dissect_message, true)
    return tvb:len()
end

local function heuristic(tvb, pinfo, tree)
    if not looks_like_nembra(tvb) then return false end
    pinfo.conversation = nembra
    nembra.dissector(tvb, pinfo, tree)
    return true
end

---------------------------------------------------------------------------
-- Registration: the heuristic on TCP, fixed ports by preference, and
-- Decode As.

nembra.prefs.tcp_ports = Pref.range("TCP ports", "",
    "TCP ports always decoded as the Nembra protocol (devices announce dynamic ports; the heuristic finds those)", 65535)

local tcp_port_table = DissectorTable.get("tcp.port")
local registered_ports = ""

function nembra.prefs_changed()
    if registered_ports ~= "" then tcp_port_table:remove(registered_ports, nembra) end
    registered_ports = nembra.prefs.tcp_ports
    if registered_ports ~= "" then tcp_port_table:add(registered_ports, nembra) end
end

tcp_port_table:add_for_decode_as(nembra)
nembra:register_heuristic("tcp", heuristic)
