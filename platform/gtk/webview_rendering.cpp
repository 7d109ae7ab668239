#include "platform/gtk/webview_rendering.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <array>
#include <cstring>

namespace quinlet::platform::gtk {

WebviewRendering choose_webview_rendering(std::optional<std::string_view> user_choice, GlDevices devices) {
    if (user_choice == "gpu") return WebviewRendering::Gpu;
    if (user_choice == "cpu") return WebviewRendering::Cpu;
    return devices == GlDevices::SoftwareOnly ? WebviewRendering::Cpu : WebviewRendering::Gpu;
}

namespace {

bool has_extension(const char* list, std::string_view name) {
    if (list == nullptr) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        auto end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

// Device enumeration lists what libdrm finds and Mesa's software device, in a few milliseconds; a
// display initialised to read the renderer's name would load the driver (llvmpipe: 150 ms and
// 50 MiB in this process). A system that cannot tell keeps the GPU path.
GlDevices probe_gl_devices() {
    if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_enumeration"))
        return GlDevices::HardwareOrUnknown;
    auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (query_devices == nullptr || query_string == nullptr) return GlDevices::HardwareOrUnknown;
    std::array<EGLDeviceEXT, 16> devices{};
    EGLint count = 0;
    if (query_devices(static_cast<EGLint>(devices.size()), devices.data(), &count) != EGL_TRUE || count <= 0)
        return GlDevices::HardwareOrUnknown;
    for (EGLint i = 0; i < count; ++i) {
        if (!has_extension(query_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS),
                           "EGL_MESA_device_software"))
            return GlDevices::HardwareOrUnknown;
    }
    return GlDevices::SoftwareOnly;
}

}  // namespace quinlet::platform::gtk
