// Reading JSON objects into records, for the fleet file: one reader per key
// in a table, integers as numbers or "0x" texts, and errors that name the
// key they concern. Unknown keys are errors.
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ov_device_sim::json_fields {

using json = nlohmann::json;
using Result = std::expected<void, std::string>;

// Integers may be written as numbers or as texts with a 0x prefix (link
// modes read better in hexadecimal).
template <typename T>
std::expected<T, std::string> read_integer(const json &value) {
    // Negative numbers and fractions are not unsigned JSON numbers, so they fall to the last
    // branch. Texts go through from_chars: "0x1F" loses its prefix and reads in base 16 as 31, and
    // "12" reads as 12.
    std::uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_string()) {
        const auto &text = value.get_ref<const std::string &>();
        std::string_view digits = text;
        int base = 10;
        if (digits.starts_with("0x") || digits.starts_with("0X")) {
            digits.remove_prefix(2);
            base = 16;
        }
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
        // The end check rejects leading signs, spaces and trailing letters such as "12a". A text
        // beyond 64 bits gets an error code from from_chars, and a bare "0x" leaves no digits;
        // each of these ends here.
        if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) {
            return std::unexpected(fmt::format("\"{}\" is not a number", text));
        }
    } else {
        return std::unexpected(fmt::format("{} is not a non-negative integer", value.dump()));
    }
    // The range is checked after reading, against the record's type. For a uint8_t field, "0x100"
    // reads as 256, which is above 255, so it is out of range.
    if (number > std::numeric_limits<T>::max()) {
        return std::unexpected(fmt::format("{} is out of range", value.dump()));
    }
    return static_cast<T>(number);
}

// Picks the check from the target's type: bool and std::string need those JSON kinds, and any
// other type is read as an integer. The target is left unchanged on error.
template <typename T>
Result assign(const json &value, T &target) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) {
            return std::unexpected(fmt::format("{} is not true or false", value.dump()));
        }
        target = value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) {
            return std::unexpected(fmt::format("{} is not a text", value.dump()));
        }
        target = value.get<std::string>();
    } else {
        auto number = read_integer<T>(value);
        if (!number) {
            return std::unexpected(number.error());
        }
        target = *number;
    }
    return {};
}

template <typename Record>
struct Field {
    std::string_view key;
    Result (*read)(const json &, Record &);
};

// Binds one member pointer into a function with the signature of Field::read, so a table row can
// be written as a key with member<&Record::x>.
template <auto Member, typename Record>
Result member(const json &value, Record &record) {
    return assign(value, record.*Member);
}

template <typename Record>
Result read_object(const json &object, Record &record, std::span<const Field<Record>> fields,
                   std::string_view where) {
    if (!object.is_object()) {
        return std::unexpected(fmt::format("{}: expected an object", where));
    }
    // Keys are applied in the object's order and write straight into `record`. Keys that are
    // absent keep the record's current values, and on an error the keys before it have already
    // been written.
    for (const auto &[key, value] : object.items()) {
        auto field = std::ranges::find(fields, std::string_view{key}, &Field<Record>::key);
        if (field == fields.end()) {
            return std::unexpected(fmt::format("{}: unknown key \"{}\"", where, key));
        }
        if (auto read = field->read(value, record); !read) {
            // Errors nest their path. Key "devices" under "fleet", with an item error from
            // read_list, gives "fleet.devices: [2]: ...".
            return std::unexpected(fmt::format("{}.{}: {}", where, key, read.error()));
        }
    }
    return {};
}

template <typename Item>
Result read_list(const json &value, std::vector<Item> &list,
                 Result (*read_item)(const json &, Item &)) {
    if (!value.is_array()) {
        return std::unexpected("expected a list");
    }
    // Each item starts as a default-constructed element. On failure the list keeps the items read
    // so far and the partly read one.
    list.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (auto read = read_item(value[i], list.emplace_back()); !read) {
            return std::unexpected(fmt::format("[{}]: {}", i, read.error()));
        }
    }
    return {};
}

inline Result read_text_list(const json &value, std::vector<std::string> &list) {
    if (!value.is_array()) {
        return std::unexpected("expected a list of texts");
    }
    list.clear();
    for (const auto &item : value) {
        // The error has no index prefix, unlike read_list.
        if (auto read = assign(item, list.emplace_back()); !read) {
            return read;
        }
    }
    return {};
}

}  // namespace ov_device_sim::json_fields
