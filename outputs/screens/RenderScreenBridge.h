#pragma once
// Hands the live output screens to the output render: each screen is shown
// to it through the render's screen interface, and the screens' rebuilds take
// the same output-context lock the render takes. Called once at start-up.
namespace zelo {
void InstallRenderScreenBridge();
}  // namespace zelo
