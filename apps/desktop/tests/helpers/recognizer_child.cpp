// The recognizer mode of kivo alone, for the tests that run whisper.cpp as kivo's child does.
#include "voice/recognizer/recognizer_mode.hpp"

int main(int argc, char** argv) { return kivo::desktop::run_recognizer(argc, argv); }
