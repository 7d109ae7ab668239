#pragma once
// Work handed to the GTK main thread from any thread, run in the order it was posted.
#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

#include "platform/shell/shell.hpp"

namespace quinlet::platform::gtk {

class GtkMainQueue : public shell::MainThreadQueue {
public:
    void post(std::function<void()> job) override;

private:
    static gboolean drain(gpointer self);

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace quinlet::platform::gtk
