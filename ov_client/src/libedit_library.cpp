// libedit, loaded at run time by the interactive session on a terminal.
#include "libedit_library.hpp"

#include <dlfcn.h>

namespace ov_client {

namespace {

// The soname the headers we compile against belong to (Debian's libedit2).
constexpr const char *kSoname = "libedit.so.2";

template <typename Function>
bool resolve(void *library, const char *name, Function &function) {
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) return false;
    function = reinterpret_cast<Function>(symbol);
    return true;
}

const LibEdit *load() {
    static LibEdit functions{};
    // Local: its symbols stay out of the global scope, so nothing loaded
    // later binds to them by chance.
    void *library = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    LibEdit &f = functions;
    const bool complete =
        resolve(library, "el_init", f.el_init) && resolve(library, "el_end", f.el_end) &&
        resolve(library, "el_get", f.el_get) && resolve(library, "el_set", f.el_set) &&
        resolve(library, "el_wset", f.el_wset) && resolve(library, "el_wgets", f.el_wgets) &&
        resolve(library, "el_wline", f.el_wline) &&
        resolve(library, "el_winsertstr", f.el_winsertstr) &&
        resolve(library, "history_winit", f.history_winit) &&
        resolve(library, "history_w", f.history_w) &&
        resolve(library, "history_wend", f.history_wend);
    if (!complete) {
        dlclose(library);
        return nullptr;
    }
    // Never closed: the editor's callbacks and its history live as long as
    // the session, and the process ends with it.
    return &functions;
}

}  // namespace

const LibEdit *libedit() {
    static const LibEdit *const loaded = load();
    return loaded;
}

}  // namespace ov_client
