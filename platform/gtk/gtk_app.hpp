#pragma once
// The desktop shell on GTK 3 + WebKitGTK 4.1. No GTK types here: callers see only the
// shell interfaces.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/app_context.hpp"
#include "platform/shell/shell.hpp"

namespace quinlet::platform::shell {
struct CommandCall;
}  // namespace quinlet::platform::shell

namespace quinlet::platform::gtk {

struct Plugin {
    std::string name;
    std::function<std::expected<void, std::string>(shell::Shell&)> setup;
};

struct RunOptions {
    std::vector<std::string> arguments;  // program path first
    // Called on the main thread with another start's arguments (program path first) and its
    // working folder; that start then ends with status 0.
    std::function<void(shell::Shell&, std::vector<std::string>, std::string)> on_second_instance;
    std::vector<Plugin> plugins;
    std::function<std::expected<void, std::string>(shell::Shell&)> setup;
    // Answers whether it took the call (see CommandHandler).
    std::function<bool(shell::Shell&, shell::CommandCall&)> command_handler;
    // Called on the main thread once the event loop has ended, while the shell still exists:
    // work on other threads that holds the shell ends here.
    std::function<void()> before_shutdown;
    // Tests only: a bridge message whose command this answers true is handled once the next
    // document of its webview has committed, as one still in flight from a replaced page would be.
    std::function<bool(const std::string& command)> hold_until_next_commit;
};

// Runs the application until its last window closes. The answer is the exit status (0, or
// 101 after a setup failure, whose text is already on standard error); an error when the
// application could not run at all.
std::expected<int, std::string> run_app(shell::AppContext context, RunOptions options);

// Ends the running application's event loop from any thread (its windows close).
void stop_app();

}  // namespace quinlet::platform::gtk
