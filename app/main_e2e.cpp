// The program as the end-to-end suite runs it: the same start-up, with time limits the suite
// may change. Only this test build reads QUINLET_E2E_PAGE_LOAD_WATCHDOG_MS,
// QUINLET_E2E_SCOPE_PROBE_MS and QUINLET_E2E_CRASH_RELOAD_SHOWN_FOR_MS.
#include <cstdlib>
#include <string>

#include "player/startup/player_app.hpp"

namespace {

// A positive whole number of milliseconds from the environment, if one is set there.
void read_milliseconds(const char* name, std::chrono::milliseconds& limit) {
    const char* text = std::getenv(name);
    if (text == nullptr) return;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value > 0) limit = std::chrono::milliseconds(value);
}

}  // namespace

int main(int argc, char** argv) {
    quinlet::platform::Timeouts timeouts;
    read_milliseconds("QUINLET_E2E_PAGE_LOAD_WATCHDOG_MS", timeouts.page_load_watchdog);
    read_milliseconds("QUINLET_E2E_SCOPE_PROBE_MS", timeouts.scope_probe);
    read_milliseconds("QUINLET_E2E_CRASH_RELOAD_SHOWN_FOR_MS", timeouts.crash_reload_shown_for);
    return quinlet::player::run_player_app(std::vector<std::string>(argv, argv + argc), timeouts);
}
