#pragma once
// The output screens' part of the program's start-up: the application's
// hooks for the screens, the display links, frame division and the cursor.
namespace zelo {

struct AppHooks;
struct EventCatcherHooks;
class AppController;

// Fills the screens' entries of the controller's hooks and registers the
// screens with the render core and the application. Call before the hooks
// are handed over; the controller outlives the screens.
void WireZeloScreens(AppHooks& hooks, AppController& controller);
// The event filter's pointer events drive the cursor manager.
void WireZeloScreenCursor(EventCatcherHooks& catcher);
// Quit: every screen and display link goes (main thread, after the render
// thread has stopped).
void ShutdownZeloScreens();

}  // namespace zelo
