#pragma once
// The argument of quinletPlayerManual: a Command carrying one Operation.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "model/json_value_fwd.hpp"

namespace quinlet::model {

// Variants live at namespace scope so that the variant below is default-constructible.
struct OperationStatus {
    bool operator==(const OperationStatus&) const = default;
};
struct OperationBegin {
    std::string version;
    std::string archive_sha256;
    bool operator==(const OperationBegin&) const = default;
};
struct OperationAppend {
    std::string transfer_id;
    std::string data;
    bool operator==(const OperationAppend&) const = default;
};
struct OperationCommit {
    std::string transfer_id;
    bool operator==(const OperationCommit&) const = default;
};
struct OperationCancel {
    std::string transfer_id;
    bool operator==(const OperationCancel&) const = default;
};
struct OperationFile {
    std::string version;
    std::string path;
    bool operator==(const OperationFile&) const = default;
};
struct OperationRead {
    std::string version;
    std::string path;
    std::uint64_t start_line = 0;
    std::uint64_t line_count = 0;
    std::optional<std::uint64_t> page;
    bool operator==(const OperationRead&) const = default;
};
struct OperationSearch {
    std::string version;
    std::string query;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    bool operator==(const OperationSearch&) const = default;
};
struct Operation {
    using Status = OperationStatus;
    using Begin = OperationBegin;
    using Append = OperationAppend;
    using Commit = OperationCommit;
    using Cancel = OperationCancel;
    using File = OperationFile;
    using Read = OperationRead;
    using Search = OperationSearch;
    std::variant<Status, Begin, Append, Commit, Cancel, File, Read, Search> action;

    bool operator==(const Operation&) const = default;

    static std::expected<Operation, std::string> from_value(const JsonValue& value);
    // Compact text: the action's tag first, then its members in the reader's order.
    std::string to_json_text() const;
};

struct Command {
    std::string current_key;
    Operation operation;

    bool operator==(const Command&) const = default;

    // The one bridge argument; the error is the reader's text without position.
    static std::expected<Command, std::string> from_value(const JsonValue& value);
    // Same, taking the value by move so a large `data` string is not copied.
    static std::expected<Command, std::string> from_value(JsonValue&& value);
    // Compact text: currentKey, operation.
    std::string to_json_text() const;
};

}  // namespace quinlet::model
