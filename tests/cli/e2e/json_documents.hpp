// Every JSON document an end-to-end run of ov_client writes is checked
// against its schema in docs/schemas by Debian's JSON Schema validator:
// each run with --json records what it wrote as it ends, and the suite's
// last step validates them all, naming the command of any that fails.
// Suites opt in by defining OV_JSON_SCHEMA_DIR and OV_CHECK_JSON_DOCUMENTS.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process.hpp"

namespace ov_cli_test {

// The schema of the document a command line asks for: by its command word,
// "fleet" when it names several devices, "*" (any document schema) for the
// lines of an interactive session; empty when it writes no document.
inline std::string schema_for(const std::vector<std::string> &args) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kSchemas{{
        {"list-devices", "list-devices"},
        {"get-name", "name"},
        {"get-nickname", "nickname"},
        {"set-nickname", "ok"},
        {"reset-nickname", "ok"},
        {"identify", "ok"},
        {"set-eth-config", "ok"},
        {"send-tc10-command", "ok"},
        {"get-info", "device-info"},
        {"get-status", "device-status"},
        {"update-firmware", "firmware-update"},
        {"get-eth-status", "interface-status"},
        {"get-eth-config", "eth-config"},
        {"get-supported-eth-configs", "supported-eth-configs"},
        {"get-tc10-state", "tc10-state"},
    }};
    for (const std::string &word : args)
        if (word == "--help" || word == "-h" || word == "help" || word == "--version" || word == "completion")
            return {};
    if (std::ranges::find(args, "interactive") != args.end()) return "*";
    for (std::size_t i = 0; i < args.size(); ++i) {
        for (const auto &[command, schema] : kSchemas) {
            if (args[i] != command) continue;
            const bool several = std::ranges::any_of(args.begin() + static_cast<std::ptrdiff_t>(i), args.end(),
                                                     [](const std::string &word) {
                                                         return word == "--all" ||
                                                                (word.find(',') != std::string::npos &&
                                                                 word.find_first_not_of("0123456789,") == std::string::npos);
                                                     });
            return several ? "fleet" : std::string(schema);
        }
    }
    return {};
}

struct RecordedDocument {
    std::string schema;
    std::string line;
    std::string command;
};

inline std::vector<RecordedDocument> &recorded_documents() {
    static std::vector<RecordedDocument> documents;
    return documents;
}

// The documents on standard output and the error objects on standard
// error of a run with --json.
inline void record_json_run([[maybe_unused]] const std::vector<std::string> &args,
                            [[maybe_unused]] const Outcome &outcome) {
#ifdef OV_JSON_SCHEMA_DIR
    if (std::ranges::find(args, "--json") == args.end()) return;
    std::string command;
    for (const std::string &word : args) command += (command.empty() ? "" : " ") + word;
    const std::string schema = schema_for(args);
    auto each_line = [](const std::string &text, auto take) {
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) take(text.substr(start, end - start));
        }
    };
    if (!schema.empty())
        each_line(outcome.out, [&](std::string line) { recorded_documents().push_back({schema, std::move(line), command}); });
    each_line(outcome.err, [&](std::string line) {
        if (line.starts_with("{\"error\"")) recorded_documents().push_back({"error", std::move(line), command});
    });
#endif
}

#ifdef OV_JSON_SCHEMA_DIR
class JsonSchemaCheck : public ::testing::Environment {
public:
    void TearDown() override {
        std::vector<RecordedDocument> &documents = recorded_documents();
        if (documents.empty()) return;
        std::string input;
        for (const RecordedDocument &d : documents) input += d.schema + '\t' + d.line + '\t' + d.command + '\n';
        const Outcome o = run_process({OV_CHECK_JSON_DOCUMENTS, OV_JSON_SCHEMA_DIR}, input, std::chrono::seconds(60));
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(o.out, "");
        documents.clear();
    }
};

inline ::testing::Environment *const kJsonSchemaCheck = ::testing::AddGlobalTestEnvironment(new JsonSchemaCheck);
#endif

}  // namespace ov_cli_test
