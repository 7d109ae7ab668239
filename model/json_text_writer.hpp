/*
 * Implements JsonSink by appending text to one string, which take() moves out when writing is
 * done. A stack of flags, one per open container, records whether that container has had a member
 * yet. The flag decides the comma before the next member and the line break before the closer, and
 * after_key_ keeps a value from being separated from its key. Pretty output puts each member on
 * its own line, indented two spaces per open level.
 */
#pragma once
// Writer of compact or two-space pretty JSON text, used by the record writers.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_sink.hpp"
#include "model/json_writer.hpp"

namespace quinlet::model {

class JsonTextWriter final : public JsonSink {
public:
    explicit JsonTextWriter(bool pretty = false) : pretty_(pretty) { out_.reserve(128); }

    void begin_object() override { open('{'); }
    void end_object() override { close('}'); }
    void begin_array() override { open('['); }
    void end_array() override { close(']'); }

    void key(std::string_view name) override {
        separate();
        append_json_string(out_, name);
        out_ += pretty_ ? ": " : ":";
        after_key_ = true;
    }

    void string(std::string_view text) override {
        before_value();
        append_json_string(out_, text);
    }
    void boolean(bool value) override {
        before_value();
        out_ += value ? "true" : "false";
    }
    void null() override {
        before_value();
        out_ += "null";
    }
    void unsigned_number(std::uint64_t value) override {
        before_value();
        char buf[24];
        // The largest uint64 has 20 digits, so 24 bytes always suffice.
        auto res = std::to_chars(buf, buf + sizeof buf, value);
        out_.append(buf, static_cast<std::size_t>(res.ptr - buf));
    }

    std::string take() { return std::move(out_); }

private:
    void before_value() {
        // The value after a key was already separated when the key was written.
        if (after_key_) {
            after_key_ = false;
            return;
        }
        separate();
    }
    // Separator before a member or an array element inside an open container.
    void separate() {
        if (levels_.empty()) return;
        if (levels_.back()) out_ += ',';
        levels_.back() = true;
        if (pretty_) {
            out_ += '\n';
            out_.append(levels_.size() * 2, ' ');
        }
    }
    void open(char bracket) {
        before_value();
        out_ += bracket;
        levels_.push_back(false);
    }
    void close(char bracket) {
        // Needs a matching open. A container without members closes at once, giving [] or {} even
        // in pretty output.
        bool had_members = levels_.back();
        levels_.pop_back();
        if (pretty_ && had_members) {
            out_ += '\n';
            out_.append(levels_.size() * 2, ' ');
        }
        out_ += bracket;
    }

    bool pretty_;
    bool after_key_ = false;
    std::vector<bool> levels_;
    std::string out_;
};

}  // namespace quinlet::model
