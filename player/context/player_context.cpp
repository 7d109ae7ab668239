/*
 * Builds the application context the shell runs: config with the CSP and its one capability, the
 * embedded assets, icons drawn in code at several sizes, package information, and the ACL
 * manifests. Every command gets an allow and a deny permission, and the local-player capability
 * grants window "main" the allow permissions of commands whose caller is SettingsUi. Resolving
 * that capability fills the resolved grants; a resolution failure throws. build_context_on_thread
 * runs the whole build on a pthread with a larger stack and turns any exception into
 * context_panic_text.
 */
#include "player/context/player_context.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace quinlet::player::context {

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

std::string hyphenated(std::string_view command) {
    std::string out(command);
    // For example, "retry_runtime" becomes "retry-runtime", giving the permission
    // "allow-retry-runtime".
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// The commands in ascending byte order, whatever the table's.
std::vector<OwnCommand> sorted(std::span<const OwnCommand> commands) {
    std::vector<OwnCommand> out(commands.begin(), commands.end());
    // Sorting by name makes the capability's permission order independent of the command table's
    // order.
    std::ranges::sort(out, {}, &OwnCommand::name);
    return out;
}

platform::shell::Manifests build_manifests(std::span<const OwnCommand> commands) {
    platform::shell::Manifests manifests;
    platform::shell::AclManifest app;
    for (const auto& command : commands) {
        const std::string name(command.name);
        auto allow = allow_permission(name);
        auto deny = deny_permission(name);
        // The allow permission lists the command as allowed and the deny permission lists it as
        // denied; a duplicate command name overwrites the earlier entries.
        app.permissions[allow] = platform::shell::AclPermission{allow, {name}, {}};
        app.permissions[deny] = platform::shell::AclPermission{deny, {}, {name}};
    }
    manifests["__app-acl__"] = std::move(app);
    // The shell's own command groups: named so that "core:default" resolves; our shell
    // implements none of their commands, and the settings UI uses none.
    platform::shell::AclManifest core;
    core.default_permission = platform::shell::AclDefaultPermission{
        "default",
        {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
         "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}};
    manifests["core"] = std::move(core);
    // Each group that "core" refers to gets an empty default, so "core:default" resolves and
    // grants nothing.
    for (const char* group : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"}) {
        platform::shell::AclManifest m;
        m.default_permission = platform::shell::AclDefaultPermission{"default", {}};
        manifests[std::string("core:") + group] = std::move(m);
    }
    manifests["system-ui"] = platform::shell::AclManifest{};
    return manifests;
}

platform::shell::Capability build_local_player(std::span<const OwnCommand> commands) {
    // The capability is bound to window "main" only; commands whose caller is AnyPage are left out
    // here.
    platform::shell::Capability capability{"local-player", {main_window_label}, {}, {"core:default"}};
    for (const auto& command : sorted(commands))
        if (command.caller == CommandCaller::SettingsUi)
            capability.permissions.push_back(allow_permission(command.name));
    return capability;
}

// Two interlocking rings, amber at the upper right and cyan at the lower left, with soft edges.
struct Ring {
    double cx, cy;
    std::uint8_t r, g, b;
};

// How much of the pixel at (x, y) the ring covers; `scale` is pixels per unit of the drawing.
double ring_coverage(const Ring& ring, double x, double y, double scale) {
    // Coverage ramps across one pixel around the ring's edge; at scale 1, a point 1.1 units from
    // the centre line gives 0.5, 0.6 units gives 1.0, and 1.6 units gives 0.
    constexpr double radius = 4.2, half_width = 1.1;
    double distance = std::abs(std::hypot(x - ring.cx, y - ring.cy) - radius);
    return std::clamp((half_width - distance) * scale + 0.5, 0.0, 1.0);
}

}  // namespace

std::string content_security_policy() {
    return "default-src 'self'; connect-src 'self' ipc: " + std::string(ipc_endpoint_origin) +
           "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";
}

std::string allow_permission(std::string_view command) { return "allow-" + hyphenated(command); }

std::string deny_permission(std::string_view command) { return "deny-" + hyphenated(command); }

SizedWindowIcon draw_window_icon(int size) {
    SizedWindowIcon icon{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    const Ring amber{9.8, 6.2, 0xf5, 0x9e, 0x0b};
    const Ring cyan{6.2, 9.8, 0x06, 0xb6, 0xd4};
    // The drawing is laid out on a 16-unit square; edges stay one pixel soft at every size.
    const double scale = size / 16.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The pixel's centre is sampled; at size 32, pixel (0, 0) maps to (0.25, 0.25).
            double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
            double a_cyan = ring_coverage(cyan, px, py, scale);
            double a_amber = ring_coverage(amber, px, py, scale);
            // Interlock: the amber ring passes over the cyan one on the upper crossing only. The centres mirror
            // each other across x = y, so both crossings lie on that diagonal: the line through the centres
            // (x + y = 16) parts them, one crossing on each side.
            const bool amber_on_top = px + py < 16;
            const Ring& top = amber_on_top ? amber : cyan;
            const Ring& bottom = amber_on_top ? cyan : amber;
            double a_top = amber_on_top ? a_amber : a_cyan;
            double a_bottom = amber_on_top ? a_cyan : a_amber;
            // This is the "over" operator: a top coverage of 0.5 over a full bottom gives alpha
            // 0.75.
            double alpha = a_top + a_bottom * (1 - a_top);
            auto channel = [&](std::uint8_t t, std::uint8_t b) {
                // Fully transparent pixels get zero colour, which also avoids dividing by zero
                // below.
                if (alpha <= 0) return std::uint8_t{0};
                // Each layer's colour is weighted by its visible share and divided by alpha, which
                // gives straight, not premultiplied, colour.
                return static_cast<std::uint8_t>(std::lround((t * a_top + b * a_bottom * (1 - a_top)) / alpha));
            };
            auto* px_out = &icon.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            px_out[0] = channel(top.r, bottom.r);
            px_out[1] = channel(top.g, bottom.g);
            px_out[2] = channel(top.b, bottom.b);
            px_out[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
        }
    return icon;
}

WindowIcon draw_window_icon() {
    WindowIcon icon{};
    const auto drawn = draw_window_icon(icon_size);
    // The fixed-size default icon takes the icon_size drawing from the sized version, so both
    // share one drawing routine.
    std::copy(drawn.rgba.begin(), drawn.rgba.end(), icon.begin());
    return icon;
}

AppContext create_app_context(EmbeddedAssetTable assets, std::span<const OwnCommand> commands) {
    AppContext context;
    // "local-player" here must match the capability that build_local_player creates.
    context.config = AppConfig{std::string(product_name),
                               std::string(product_version),
                               std::string(app_identifier),
                               content_security_policy(),
                               {"local-player"}};
    context.assets = std::move(assets);
    context.default_window_icon = draw_window_icon();
    // One extra icon is drawn per entry of window_icon_sizes, in that order.
    for (int size : window_icon_sizes) context.window_icons.push_back(draw_window_icon(size));
    context.package_info = AppPackageInfo{std::string(product_name),
                                          {product_version_major, product_version_minor, product_version_patch},
                                          "Halvo AI",
                                          "Quinlet Player runtime terminal",
                                          "player"};
    context.manifests = build_manifests(commands);
    context.local_player = build_local_player(commands);
    // Constant inputs: a failure here is a programming error, reported as a context panic.
    if (auto resolved =
            platform::shell::resolve_capability(context.manifests, context.local_player, context.resolved_grants);
        !resolved)
        throw std::logic_error(resolved.error());
    return context;
}

AppContext context_thread_body(EmbeddedAssetTable assets, std::span<const OwnCommand> commands) {
    return create_app_context(std::move(assets), commands);
}

namespace {

struct ThreadJob {
    EmbeddedAssetTable assets;
    std::span<const OwnCommand> commands;
    // A null result after the join means creation threw.
    std::unique_ptr<AppContext> result;
};

void* run_context_thread(void* raw) {
    auto* job = static_cast<ThreadJob*>(raw);
    try {
        // Any exception leaves result null, so no exception crosses the thread boundary.
        job->result = std::make_unique<AppContext>(context_thread_body(std::move(job->assets), job->commands));
    } catch (...) {
        job->result.reset();
    }
    return nullptr;
}

}  // namespace

std::expected<AppContext, std::string> build_context_on_thread(EmbeddedAssetTable assets,
                                                               std::span<const OwnCommand> commands) {
    ThreadJob job{std::move(assets), commands, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack_size);
    pthread_t thread;
    int error = pthread_create(&thread, &attr, run_context_thread, &job);
    pthread_attr_destroy(&attr);
    // The message reads, for example, "unable to create thread with 8MiB stack: <reason> (os error
    // 11)".
    if (error != 0)
        return std::unexpected("unable to create thread with " + std::to_string(context_stack_size >> 20) +
                               "MiB stack: " + std::string(std::strerror(error)) + " (os error " +
                               std::to_string(error) + ")");
    pthread_setname_np(thread, "create-context");
    // Joining before returning keeps the stack-allocated job alive for as long as the thread uses
    // it.
    pthread_join(thread, nullptr);
    if (!job.result) return std::unexpected(std::string(context_panic_text));
    return std::move(*job.result);
}

}  // namespace quinlet::player::context
