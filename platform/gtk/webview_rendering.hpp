#pragma once
// How the web views paint. WebKit's GPU path costs more than its CPU path where the only GL is a
// software rasteriser (Mesa's llvmpipe under Xvfb, on many virtual machines and remote desktops):
// the compositor's shaders are compiled and run on the processor, a frame takes hundreds of
// milliseconds under load and the web process holds about 90 MiB more. There the views paint on the
// CPU; wherever a GPU may exist WebKit keeps its default.
#include <optional>
#include <string_view>

namespace quinlet::platform::gtk {

enum class WebviewRendering { Gpu, Cpu };

// What the system reports of its GL devices, without loading a driver.
enum class GlDevices { SoftwareOnly, HardwareOrUnknown };

// The user's word, when given: "gpu" or "cpu"; anything else leaves the choice to the devices.
inline constexpr char webview_rendering_variable[] = "QUINLET_WEBVIEW_RENDERING";

WebviewRendering choose_webview_rendering(std::optional<std::string_view> user_choice, GlDevices devices);

// Asks EGL for its devices: software only when every device it lists is Mesa's software device.
GlDevices probe_gl_devices();

}  // namespace quinlet::platform::gtk
