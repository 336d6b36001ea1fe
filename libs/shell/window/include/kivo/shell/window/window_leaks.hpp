// What LeakSanitizer (the sanitizer build) is told to overlook in a process with the window: GTK,
// WebKitGTK and the libraries below them keep caches and singletons until the process ends, which
// the leak check would report at every exit. Leaks of our own code are still reported.
#pragma once

namespace kivo::shell {

inline constexpr const char* window_leak_suppressions =
    "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
    "leak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
    "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
    "leak:libharfbuzz.so\nleak:libatk\nleak:libX11.so\nleak:libgdk_pixbuf\n"
    "leak:libepoxy.so\nleak:libEGL\nleak:libGL\nleak:libgallium\nleak:libdconfsettings\n";

}  // namespace kivo::shell
