/*
 * Runs one model request from the body check to the page's last event. transfer builds the request
 * from the body and config, races the response head against cancellation and a head timeout, and
 * sends a "response" event. It then loops on await_stream_chunk_or_flush, feeds each body piece
 * through a StreamTextCoalescer, sends ready text as "chunk" events and ends with "end". Each
 * event goes through deliver, which drops it once the token is cancelled. run_ai_transport_request
 * wraps transfer, turns a failure or exception into one "error" event unless cancelled, then takes
 * its registry entry out under the lock.
 */
#include "player/ai/ai_transport_task.hpp"

#include <chrono>
#include <exception>
#include <variant>

#include "platform/async/race.hpp"
#include "player/ai/ai_request.hpp"
#include "player/ai/ai_transport_event.hpp"
#include "player/ai/stream_text.hpp"

namespace quinlet::player {
namespace {

using Transfer = std::expected<void, PlayerError>;

PlayerError cancelled_error() { return PlayerError::ai("request cancelled"); }

// A cancelled request sends nothing more, even when the race took a piece that was already
// there: its id may already belong to a new request of the page.
Transfer deliver(AiTransportRequest& request, const PlayerAiTransportEvent& event) {
    // Checked before each dispatch, so after a cancel no later event reaches the page, not even
    // "end" or "error".
    if (request.token.is_cancelled()) return std::unexpected(cancelled_error());
    return dispatch_ai_transport_event(*request.webview, event);
}

// The text's storage comes back in `spare`, to take the next piece of the body: a fast
// stream then reuses two buffers instead of filling fresh memory for every piece.
Transfer deliver_chunk(AiTransportRequest& request, std::optional<std::string> text, std::string& spare) {
    // Nothing ready to send: no event, and `spare` keeps its buffer.
    if (!text) return {};
    auto event = PlayerAiTransportEvent::make_chunk(request.request_id, std::move(*text));
    auto sent = deliver(request, event);
    // The buffer is taken back even when delivery failed; dispatch only read the event.
    spare = std::move(*event.chunk);
    return sent;
}

// Idle means the idle limit ran out before any piece arrived.
enum class Wake { Cancelled, Deadline, Piece, Idle };

// The next outcome of the body wait: cancellation, the flush deadline (when armed) or the
// next piece under a fresh idle limit. wait_chunk consumes nothing, so a losing piece is kept.
platform::Task<Wake> await_stream_chunk_or_flush(platform::HttpResponse& response,
                                                 const platform::CancellationToken& token,
                                                 std::optional<std::chrono::steady_clock::time_point> deadline,
                                                 std::chrono::milliseconds idle) {
    // Each call starts a new idle timer, so the limit counts from the latest wake, a Deadline wake
    // included.
    auto piece = [&]() { return platform::run_with_timeout(idle, response.wait_chunk()); };
    if (deadline) {
        // The variant's index names the winner: 0 cancellation, 1 flush deadline, 2 the piece
        // wait, whose value is empty when the idle timeout won.
        auto outcome = co_await platform::race(token.cancelled(), platform::sleep_until(*deadline), piece());
        switch (outcome.index()) {
            case 0: co_return Wake::Cancelled;
            case 1: co_return Wake::Deadline;
            default: co_return std::get<2>(outcome) ? Wake::Piece : Wake::Idle;
        }
    }
    // With no pending text there is no deadline, so only cancellation and the next piece compete.
    auto outcome = co_await platform::race(token.cancelled(), piece());
    if (outcome.index() == 0) co_return Wake::Cancelled;
    co_return std::get<1>(outcome) ? Wake::Piece : Wake::Idle;
}

platform::Task<Transfer> transfer(const platform::HttpClient& client, AiTransportRequest& request,
                                  const platform::Timeouts& timeouts) {
    // A body the config rejects fails before anything is sent; the caller turns it into an "error"
    // event.
    auto body = prepare_ai_request_body(request.body, request.config);
    if (!body) co_return std::unexpected(body.error());
    auto http_request = build_model_request(ai_request_url(request.config), std::move(*body), request.api_key);

    // Index 0 is cancellation; index 1 holds the timeout result, which wraps the send result.
    auto head = co_await platform::race(
        request.token.cancelled(),
        platform::run_with_timeout(timeouts.ai_response_head, platform::send_request(client, std::move(http_request))));
    if (head.index() == 0) co_return std::unexpected(cancelled_error());
    auto& timed = std::get<1>(head);
    // Two layers: an empty outer value is the head timeout, an inner error is a transport failure.
    if (!timed) co_return std::unexpected(PlayerError::network("model response timed out"));
    if (!*timed) co_return std::unexpected(PlayerError::network(timed->error().to_string()));
    platform::HttpResponse response = std::move(**timed);

    // The status is not checked: a non-2xx answer is passed on and its body streamed like any
    // other.
    if (auto sent = deliver(
            request, PlayerAiTransportEvent::response(request.request_id, response.status(), response.headers()));
        !sent)
        co_return sent;

    StreamTextCoalescer text(timeouts.ai_chunk_flush_bytes, timeouts.ai_chunk_flush_delay);
    std::string spare;
    for (;;) {
        Wake wake =
            co_await await_stream_chunk_or_flush(response, request.token, text.deadline(), timeouts.ai_stream_idle);
        switch (wake) {
            case Wake::Cancelled: co_return std::unexpected(cancelled_error());
            case Wake::Idle: co_return std::unexpected(PlayerError::network("model stream timed out"));
            case Wake::Deadline:
                // The deadline sends whatever text is pending, or only disarms, then waits again
                // without reading the body.
                if (auto sent = deliver_chunk(request, text.take_at_deadline(), spare); !sent) co_return sent;
                continue;
            case Wake::Piece: break;
        }
        // Four outcomes: outer empty means no piece after all (wait again); an error fails; an
        // empty inner value is the end of the body; otherwise the piece.
        auto next = response.try_next_chunk(&spare);
        if (!next) continue;
        if (!*next) co_return std::unexpected(PlayerError::network(next->error().to_string()));
        if (!**next) {
            // Fails when the body stopped partway through a UTF-8 sequence.
            auto last = text.finish();
            if (!last) co_return std::unexpected(last.error());
            if (auto sent = deliver_chunk(request, std::move(*last), spare); !sent) co_return sent;
            // "end" goes only after the last pending text was delivered.
            co_return deliver(request, PlayerAiTransportEvent::make(request.request_id, "end"));
        }
        // The clock is read per piece so a deadline counts from when the first text of a batch
        // arrived.
        auto ready = text.add_piece(std::move(***next), std::chrono::steady_clock::now());
        if (!ready) co_return std::unexpected(ready.error());
        if (auto sent = deliver_chunk(request, std::move(*ready), spare); !sent) co_return sent;
    }
}

}  // namespace

platform::Task<void> run_ai_transport_request(platform::HttpClient client,
                                              std::shared_ptr<platform::AsyncMutex<RunningAiRequests>> registry,
                                              AiTransportRequest request, platform::Timeouts timeouts) {
    Transfer result;
    // Exceptions from transfer become network errors, so the page still gets one "error" event.
    try {
        result = co_await transfer(client, request, timeouts);
    } catch (const std::exception& e) {
        result = std::unexpected(PlayerError::network(e.what()));
    } catch (...) {
        result = std::unexpected(PlayerError::network("model request failed"));
    }
    if (!result && !request.token.is_cancelled()) {
        // Best effort: a page that cannot take events cannot take this one either.
        (void)deliver(request, PlayerAiTransportEvent::make(request.request_id, "error", result.error().display()));
    }
    // A cancelled token is skipped: cancel_ai_request and cancel_all_ai_requests take the entry
    // out themselves, and the id may by now name a newer request's entry, which must stay.
    auto requests = co_await registry->lock();
    if (!request.token.is_cancelled()) requests->erase(request.request_id);
}

}  // namespace quinlet::player
