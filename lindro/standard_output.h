// Standard output as the caller reads it: the data of a symbol byte for byte, and the
// program's own line breaks in the system's form.
#pragma once

// Puts standard output into binary mode, so that no byte the program writes is changed on its
// way out. Windows: _setmode(_O_BINARY) (in the C runtime's text mode each line feed of a
// symbol's data would go out as CR LF, and "\r\n" in the data as "\r\r\n"). POSIX: nothing,
// there is no text mode. Call it before anything is written.
void useBinaryStandardOutput();

// The line break the program writes between symbols and after its messages: CR LF on Windows,
// where the caller reads lines of a console program so, LF elsewhere.
extern const char kLineBreak[];
