#pragma once
// The terminal the program's output goes to, and what the program is started with.

#include <string>
#include <vector>

namespace fenwo {

// The arguments after the program's name, as typed, in UTF-8: on Windows from the wide
// command line (the narrow argv holds them in the system's code page, which cannot spell
// every file name), argv's elsewhere.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// A standard stream that the caller closed (prog >&-) would be taken by the next file
// opened, the serial port among them, and the status texts would go out on the line:
// each one that is closed is opened on /dev/null. Nothing on Windows.
void KeepStandardStreamsOpen();

// Whether standard error is a terminal that draws a progress bar: one that takes the
// carriage return and the "erase to the end of the line" sequence. On Windows a console
// that takes such sequences (they are switched on for it here; older consoles refuse,
// and one that takes the mode but shows the sequence as text, as wine's does, is tried
// once and then gets plain lines).
bool StandardErrorIsTerminal();

// Whether standard output is a terminal.
bool StandardOutputIsTerminal();

// Whether standard output goes to a pipe or a socket: its reader (| cat, | tee) may put
// a line on the terminal at any moment, also while a progress bar stands on it.
bool StandardOutputReaderRunsApart();

// The program's texts are UTF-8 (file names among them): on Windows the console is set
// to show them as such while the program runs, and put back at exit. Nothing elsewhere.
void UseUtf8Console();

}  // namespace fenwo
