// A loadable module that is not this build's window: the entry of another version.
extern "C" void* kivo_window_open_0_0_1(const void*) { return nullptr; }
