#pragma once
// A webview that keeps the transport events handed to it and lets a test wait for them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "platform/shell/shell.hpp"
#include "player/context/app_context.hpp"

namespace quinlet::player::testing {

class RecordingWebview : public shell::Webview {
public:
    std::string label() const override { return context::main_window_label; }
    std::expected<void, std::string> eval(std::string script) override {
        if (on_eval) on_eval(script);
        std::lock_guard lock(mutex_);
        if (fail_from_ && scripts_.size() >= *fail_from_) {
            ++refused_;
            return std::unexpected(std::string("runtime error: webview is gone"));
        }
        scripts_.push_back(std::move(script));
        changed_.notify_all();
        return {};
    }
    std::expected<void, std::string> navigate(std::string) override { return {}; }
    std::expected<std::string, std::string> current_url() const override { return std::string("http://127.0.0.1/"); }
    void snapshot_png(std::function<void(shell::PngResult)>) override {}

    // Runs before each script is taken (set before the request starts).
    std::function<void(const std::string&)> on_eval;

    // Refuses every script once this many were taken.
    void fail_from(std::size_t count) {
        std::lock_guard lock(mutex_);
        fail_from_ = count;
    }
    std::size_t refused() const {
        std::lock_guard lock(mutex_);
        return refused_;
    }

    // The events' JSON values, in the order handed over.
    std::vector<model::JsonValue> events() const {
        static const std::string head =
            "window.dispatchEvent(new CustomEvent(\"quinletPlayerAiTransportEvent\", { detail: ";
        static const std::string tail = " }));";
        std::lock_guard lock(mutex_);
        std::vector<model::JsonValue> out;
        for (const auto& s : scripts_) {
            if (!s.starts_with(head) || !s.ends_with(tail)) {
                out.push_back("bad script: " + s);
                continue;
            }
            auto value =
                model::parse_json_value(std::string_view(s).substr(head.size(), s.size() - head.size() - tail.size()));
            out.push_back(value ? *value : model::JsonValue("bad json: " + value.error()));
        }
        return out;
    }

    // Waits until `count` events were handed over, or the limit passed.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return scripts_.size() >= count; });
    }
    // Waits for an "end" or "error" event.
    bool wait_for_last(std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return !scripts_.empty() && (scripts_.back().find(R"("type":"end")") != std::string::npos ||
                                         scripts_.back().find(R"("type":"error")") != std::string::npos);
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> scripts_;
    std::optional<std::size_t> fail_from_;
    std::size_t refused_ = 0;
};

}  // namespace quinlet::player::testing
