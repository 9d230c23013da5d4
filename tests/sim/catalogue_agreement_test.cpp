// The simulator's handler table against the wire catalogue, row by row: the
// two are written apart so that a wrong code in either shows up here.
#include <gtest/gtest.h>

#include <algorithm>

#include "handler_table.hpp"
#include "ov_device_sim/command_codes.hpp"
#include "ov_sdk_protocol/catalogue.hpp"

namespace {

namespace sim = ov_device_sim;
using ov_sdk_protocol::kMessages;

TEST(CatalogueAgreement, EveryMessageHasOneHandlerServedFromTheSameVersion) {
    for (const ov_sdk_protocol::Message &message : kMessages) {
        SCOPED_TRACE(message.name);
        EXPECT_EQ(message.answer, message.request + 1);
        EXPECT_EQ(std::ranges::count(sim::kHandlers, message.request, &sim::HandlerRow::command), 1);
        const auto row = std::ranges::find(sim::kHandlers, message.request, &sim::HandlerRow::command);
        if (row == sim::kHandlers.end()) continue;
        // Devices speak version 1 or 2.
        for (const std::uint16_t version : {1, 2}) {
            EXPECT_EQ(version >= row->min_version, version >= message.since) << "version " << version;
        }
    }
}

TEST(CatalogueAgreement, EveryHandlerIsACatalogueMessage) {
    for (const sim::HandlerRow &row : sim::kHandlers) {
        EXPECT_NE(std::ranges::find(kMessages, row.command, &ov_sdk_protocol::Message::request), kMessages.end())
            << "code " << row.command;
    }
    EXPECT_EQ(sim::command::kErrorResponse, ov_sdk_protocol::kErrorResponseCode);
}

}  // namespace
