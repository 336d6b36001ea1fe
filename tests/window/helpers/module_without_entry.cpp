// A loadable module that is not the window's: it has no window entry.
extern "C" int kivo_not_a_window() { return 0; }
