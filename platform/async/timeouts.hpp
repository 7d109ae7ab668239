#pragma once

#include <chrono>
#include <cstddef>

namespace quinlet::platform {

// Every time limit of the program in one place, so that tests can shrink them; the defaults of
// the libraries' own option records are read from here. (The settings page's retry delay is the
// page's own.)
struct Timeouts {
    std::chrono::milliseconds http_connect{30'000};
    // An idle connection is reused for this long, then closed.
    std::chrono::seconds http_idle_connection{90};
    std::chrono::milliseconds runtime_info{15'000};
    std::chrono::milliseconds model_discovery_head{15'000};
    std::chrono::milliseconds model_discovery_body{15'000};
    std::chrono::milliseconds ai_response_head{30'000};
    std::chrono::milliseconds ai_stream_idle{120'000};
    std::chrono::milliseconds ai_chunk_flush_delay{40};
    std::size_t ai_chunk_flush_bytes{2048};
    std::chrono::milliseconds screenshot{10'000};
    std::chrono::milliseconds scope_probe{10'000};
    std::chrono::milliseconds page_load_watchdog{30'000};
    // A page shown this long before its web process ended is reloaded once; one that ends
    // sooner is taken to be what ends it.
    std::chrono::milliseconds crash_reload_shown_for{10'000};
    std::chrono::milliseconds navigation_delay{50};
    std::chrono::milliseconds discovery_listen{5'000};
    std::chrono::milliseconds discovery_poll{100};
    std::chrono::milliseconds discovery_shutdown{1'000};
    // How long a LAN search's end waits for its responder thread before leaving it to end alone.
    std::chrono::milliseconds discovery_thread_join{1'000};
    // How long the main thread waits for the stored API key (a locked keyring may prompt the user).
    std::chrono::milliseconds api_key_read{3'000};
    // How long the key store's end waits for a read still under way before leaving it to end alone.
    std::chrono::milliseconds api_key_read_end_wait{1'000};
};

}  // namespace quinlet::platform
