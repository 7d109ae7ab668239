#include "platform/gtk/gtk_app.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_shell.hpp"

namespace quinlet::platform::gtk {

namespace {

using platform::ErrorRef;
using platform::GlibRef;
using platform::GObjectRef;
using platform::StrvRef;

}  // namespace

void GtkShell::startup() {
    // The window icon of every window: the context's 16 x 16 RGBA image and its larger sizes, so that a task
    // switcher shows the size it wants instead of scaling the smallest up.
    std::vector<GObjectRef<GdkPixbuf>> icons;
    auto add_icon = [&icons](const std::uint8_t* rgba, std::size_t bytes, int size) {
        const GlibRef<GBytes, g_bytes_unref> icon_bytes(g_bytes_new(rgba, bytes));
        icons.emplace_back(
            gdk_pixbuf_new_from_bytes(icon_bytes.ptr, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4));
    };
    add_icon(context_.default_window_icon.data(), context_.default_window_icon.size(), shell::icon_size);
    for (const auto& icon : context_.window_icons) add_icon(icon.rgba.data(), icon.rgba.size(), icon.size);
    GList* list = nullptr;
    for (const auto& icon : icons) list = g_list_append(list, icon.ptr);
    gtk_window_set_default_icon_list(list);  // takes its own references
    g_list_free(list);

    for (auto& plugin : options_.plugins) {
        if (!plugin.setup) continue;
        if (auto done = plugin.setup(*this); !done) {
            setup_error_ = done.error();
            return;
        }
    }
    if (options_.setup) {
        if (auto done = options_.setup(*this); !done) setup_error_ = done.error();
    }
}

void GtkShell::on_startup(GApplication*, gpointer self) { static_cast<GtkShell*>(self)->startup(); }

int GtkShell::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (!g_application_command_line_get_is_remote(command_line)) return 0;  // our own start
    gint argc = 0;
    const StrvRef argv(g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> arguments(argv.ptr, argv.ptr + argc);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    std::string folder = cwd ? cwd : "";
    if (self->options_.on_second_instance) self->options_.on_second_instance(*self, std::move(arguments), folder);
    return 0;
}

int GtkShell::run() {
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    // Without a session bus there is nobody to hand over to: run on our own.
    ErrorRef bus_error;
    const GObjectRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error.ptr));
    if (!bus.ptr) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    app_ = GObjectRef<GtkApplication>(gtk_application_new(context_.config.identifier.c_str(), flags));
    g_signal_connect(app_.ptr, "startup", G_CALLBACK(&GtkShell::on_startup), this);
    g_signal_connect(app_.ptr, "command-line", G_CALLBACK(&GtkShell::on_command_line), this);

    std::vector<char*> argv;
    for (auto& argument : options_.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The whole list goes to the primary instance on a second start. With no options of its
    // own and command-line handling on, GApplication leaves unknown options alone.
    int status = g_application_run(G_APPLICATION(app_.ptr), static_cast<int>(options_.arguments.size()), argv.data());
    // Encodings still running hand their result to tasks: they end before the tasks do.
    workers_.join_all();
    if (options_.before_shutdown) options_.before_shutdown();
    app_.reset();
    if (rules_folder_) {
        std::error_code ignored;
        std::filesystem::remove_all(*rules_folder_, ignored);
    }
    if (setup_error_) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", setup_error_->c_str());
        return 101;
    }
    return status;
}

std::expected<int, std::string> run_app(shell::AppContext context, RunOptions options) {
    int argc = 0;
    if (!gtk_init_check(&argc, nullptr))
        return std::unexpected(std::string("failed to initialize GTK: cannot open the display"));
    // The windows' X11 class is the application identifier, which the desktop entry names as its
    // StartupWMClass: the desktop shows the window under the entry's icon. (The instance part stays the
    // program's name, which the accessibility tree shows as the application's.)
    gdk_set_program_class(context.config.identifier.c_str());
    GtkShell shell(std::move(context), std::move(options));
    return shell.run();
}

void stop_app() {
    g_idle_add(
        [](gpointer) {
            if (auto* app = g_application_get_default()) g_application_quit(app);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

}  // namespace quinlet::platform::gtk
