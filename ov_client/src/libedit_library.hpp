// libedit, loaded at run time by the interactive session on a terminal:
// only that session edits lines, so no other command maps the library and
// the ones it pulls in, or binds their symbols, when the program starts.
#pragma once

#include <histedit.h>

namespace ov_client {

// The functions the line editor calls, each with the type its C declaration
// gives it (el_set, el_wset, el_get and history_w are variadic and are called
// as such).
struct LibEdit {
    decltype(&::el_init) el_init;
    decltype(&::el_end) el_end;
    decltype(&::el_get) el_get;
    decltype(&::el_set) el_set;
    decltype(&::el_wset) el_wset;
    decltype(&::el_wgets) el_wgets;
    decltype(&::el_wline) el_wline;
    decltype(&::el_winsertstr) el_winsertstr;
    decltype(&::history_winit) history_winit;
    decltype(&::history_w) history_w;
    decltype(&::history_wend) history_wend;
};

// Loads the library on the first call and keeps it for the rest of the
// process. nullptr when it is not installed or lacks one of the functions;
// every later call gives the same answer.
const LibEdit *libedit();

}  // namespace ov_client
