#include "platform/gtk/main_thread_queue.hpp"

#include <utility>

namespace quinlet::platform::gtk {

void GtkMainQueue::post(std::function<void()> job) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        schedule = jobs_.empty();
        jobs_.push_back(std::move(job));
    }
    // At the priority the engine dispatches its own messages at: at idle priority the jobs would wait
    // for as long as a page kept the shell busy with messages (answers, a navigation to the settings).
    if (schedule) g_idle_add_full(G_PRIORITY_HIGH_IDLE, &GtkMainQueue::drain, this, nullptr);
}

gboolean GtkMainQueue::drain(gpointer self_ptr) {
    auto* self = static_cast<GtkMainQueue*>(self_ptr);
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(self->mutex_);
            if (self->jobs_.empty()) return G_SOURCE_REMOVE;
            job = std::move(self->jobs_.front());
            self->jobs_.pop_front();
        }
        job();
    }
}

}  // namespace quinlet::platform::gtk
