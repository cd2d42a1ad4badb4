#include <windows.h>

namespace corvane::board {

// The diagnostic prints the keypad's Chinese messages in UTF-8; so must the console show them.
void utf8_console() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace corvane::board
