#pragma once
// The terminal the program's output goes to.

namespace fenwo {

// Whether standard error is a terminal that draws a progress bar: one that takes the
// carriage return and the "erase to the end of the line" sequence. On Windows a console
// that takes such sequences (they are switched on for it here; older consoles refuse).
bool StandardErrorIsTerminal();

// The program's texts are UTF-8 (file names among them): on Windows the console is set
// to show them as such while the program runs, and put back at exit. Nothing elsewhere.
void UseUtf8Console();

}  // namespace fenwo
