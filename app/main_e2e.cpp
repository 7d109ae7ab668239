// The program as the end-to-end suite runs it: the same start-up, with time limits the suite
// may shrink. Only this test build reads QUINLET_E2E_PAGE_LOAD_WATCHDOG_MS.
#include <cstdlib>
#include <string>

#include "player/startup/player_app.hpp"

int main(int argc, char** argv) {
    quinlet::platform::Timeouts timeouts;
    if (const char* text = std::getenv("QUINLET_E2E_PAGE_LOAD_WATCHDOG_MS")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value > 0) timeouts.page_load_watchdog = std::chrono::milliseconds(value);
    }
    return quinlet::player::run_player_app(std::vector<std::string>(argv, argv + argc), timeouts);
}
