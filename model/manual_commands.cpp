/*
 * Maps the manual command's JSON to Command and its eight-variant Operation, and back, through
 * constant field tables. A Command object holds currentKey and an operation object whose "action"
 * tag picks one variant form. read_json dispatches on that tag, and write_json writes the tag and
 * then the chosen form. The same tables feed the readers, the text writers and
 * manual_command_record_keys, so a key renamed in a table changes all of them together.
 */
#include "model/manual_commands.hpp"

#include "model/json_record_forms.hpp"
#include "model/record_keys.hpp"

namespace quinlet::model {

// The union's reader and writer, for KUnion<Operation>.
bool read_json(ValueReader& r, const JsonValue& v, Operation& out);
void write_json(JsonSink& w, const Operation& operation);

namespace {

using O = Operation;

// The record's second argument is its field count; Status has none, so its form lists no keys and
// only the tag tells it apart.
constexpr auto status_record = record<O::Status, 0>("struct variant Operation::Status", UnknownKeys::Refuse, {});
constexpr auto begin_record = record<O::Begin, 2>(
    "struct variant Operation::Begin", UnknownKeys::Refuse,
    {field<KString, &O::Begin::version>("version"), field<KString, &O::Begin::archive_sha256>("archiveSha256")});
constexpr auto append_record = record<O::Append, 2>(
    "struct variant Operation::Append", UnknownKeys::Refuse,
    {field<KString, &O::Append::transfer_id>("transferId"), field<KString, &O::Append::data>("data")});
constexpr auto commit_record = record<O::Commit, 1>("struct variant Operation::Commit", UnknownKeys::Refuse,
                                                    {field<KString, &O::Commit::transfer_id>("transferId")});
constexpr auto cancel_record = record<O::Cancel, 1>("struct variant Operation::Cancel", UnknownKeys::Refuse,
                                                    {field<KString, &O::Cancel::transfer_id>("transferId")});
constexpr auto file_record =
    record<O::File, 2>("struct variant Operation::File", UnknownKeys::Refuse,
                       {field<KString, &O::File::version>("version"), field<KString, &O::File::path>("path")});
// startLine and lineCount are plain KUsize fields; page is the only KOptional one here and fills
// OperationRead::page.
constexpr auto read_record = record<O::Read, 5>(
    "struct variant Operation::Read", UnknownKeys::Refuse,
    {field<KString, &O::Read::version>("version"), field<KString, &O::Read::path>("path"),
     field<KUsize, &O::Read::start_line>("startLine"), field<KUsize, &O::Read::line_count>("lineCount"),
     field<KOptional<KUsize>, &O::Read::page>("page")});
constexpr auto search_record =
    record<O::Search, 4>("struct variant Operation::Search", UnknownKeys::Refuse,
                         {field<KString, &O::Search::version>("version"), field<KString, &O::Search::query>("query"),
                          field<KUsize, &O::Search::offset>("offset"), field<KUsize, &O::Search::limit>("limit")});

// The variant names and forms in the order of Operation::action.
constexpr std::string_view action_names[] = {"status", "begin", "append", "commit", "cancel", "file", "read", "search"};
// Index i of action_names, of operation_forms and of the alternatives of Operation::action name
// the same variant. The tag "read" is position 6, so it is read with read_record into
// OperationRead. Reordering one list alone would pair a tag with another variant's form.
constexpr UnionForm operation_union{"internally tagged enum Operation", "action", action_names};
constexpr std::tuple operation_forms{status_record, begin_record, append_record, commit_record,
                                     cancel_record, file_record,  read_record,   search_record};

// The operation field goes through KUnion<Operation>, which is why read_json and write_json for
// Operation are declared above this table.
constexpr auto command_record = record<Command, 2>(
    "struct Command", UnknownKeys::Refuse,
    {field<KString, &Command::current_key>("currentKey"), field<KUnion<Operation>, &Command::operation>("operation")});

bool read_command(ValueReader& r, const JsonValue& v, Command& out) {
    return read_record_value(r, v, out, command_record);
}

}  // namespace

bool read_json(ValueReader& r, const JsonValue& v, Operation& out) {
    // The callback gets the index and content that read_union_value found for the tag.
    // read_variant_content uses that index to choose both the form in operation_forms and the
    // alternative of out.action to fill.
    return read_union_value(r, v, operation_union, [&](std::size_t index, const Content& content) {
        return read_variant_content(r, content, index, out.action, operation_forms);
    });
}

void write_json(JsonSink& w, const Operation& operation) {
    write_union(w, operation_union, operation.action, operation_forms);
}

// The lambda names the one reader to pass. The flag is false here and in Command's const overload,
// and true only in the overload taking JsonValue&&.
std::expected<Operation, std::string> Operation::from_value(const JsonValue& value) {
    return read_whole_value<Operation>(
        value, false, [](ValueReader& r, const JsonValue& v, Operation& out) { return read_json(r, v, out); });
}

// Operation is a union, not a record, so it is written through write_json into a JsonTextWriter
// rather than with record_text.
std::string Operation::to_json_text() const {
    JsonTextWriter w;
    write_json(w, *this);
    return w.take();
}

std::expected<Command, std::string> Command::from_value(const JsonValue& value) {
    return read_whole_value<Command>(value, false, read_command);
}

std::expected<Command, std::string> Command::from_value(JsonValue&& value) {
    return read_whole_value<Command>(value, true, read_command);
}

std::string Command::to_json_text() const { return record_text(*this, command_record); }

// The Command record comes first, followed by the entries union_record_keys gives for the
// operation variants.
std::vector<RecordKeys> manual_command_record_keys() {
    std::vector<RecordKeys> out{record_keys(command_record)};
    for (auto& keys : union_record_keys(operation_union, operation_forms)) out.push_back(std::move(keys));
    return out;
}

}  // namespace quinlet::model
