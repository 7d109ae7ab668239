#include "player/bridge/screenshot.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "model/json_value.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/async/race.hpp"
#include "platform/crypto/base64.hpp"

namespace quinlet::player {

namespace {

// Holds the sending half until the first answer; when the webview drops its callback
// without answering, the cell goes with it and the channel closes.
class ReplyCell {
public:
    explicit ReplyCell(platform::OneshotSender<platform::shell::PngResult> sender) : sender_(std::move(sender)) {}

    void send(platform::shell::PngResult result) {
        std::optional<platform::OneshotSender<platform::shell::PngResult>> sender;
        {
            std::lock_guard lock(mutex_);
            sender.swap(sender_);
        }
        // A late answer after the wait gave up finds the receiver gone and is dropped.
        if (sender) (void)sender->send(std::move(result));
    }

private:
    std::mutex mutex_;
    std::optional<platform::OneshotSender<platform::shell::PngResult>> sender_;
};

}  // namespace

platform::Task<std::expected<model::JsonValue, std::string>> capture_screenshot(
    std::shared_ptr<platform::shell::Webview> webview, std::chrono::steady_clock::duration limit) {
    using Out = std::expected<model::JsonValue, std::string>;
    auto [sender, receiver] = platform::oneshot<platform::shell::PngResult>();
    {
        auto cell = std::make_shared<ReplyCell>(std::move(sender));
        webview->snapshot_png([cell](platform::shell::PngResult result) { cell->send(std::move(result)); });
    }
    auto reply = co_await platform::run_with_timeout(limit, receiver.receive());
    if (!reply) co_return Out(std::unexpect, std::string(screenshot_timed_out_text));
    if (!*reply) co_return Out(std::unexpect, std::string(screenshot_dropped_text));
    platform::shell::PngResult& png = **reply;
    if (!png) co_return Out(std::unexpect, std::move(png.error()));
    model::JsonValue answer = model::JsonValue::object();
    answer["data"] = platform::base64_encode(std::span<const std::uint8_t>(png->data(), png->size()));
    co_return Out(std::move(answer));
}

}  // namespace quinlet::player
