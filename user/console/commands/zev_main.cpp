// ZEV.exe: the console utility. Its commands registered themselves before main.
#include <console.h>

int main(int argc, char** argv) { return console::ConMain(argc, argv); }
