// A library the user tests load by name and by path.
extern "C" __attribute__((visibility("default"))) int TestLibraryAnswer() { return 42; }
