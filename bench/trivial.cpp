// The baseline for a C++ program's start: loading and initialising the shared
// C++ runtime, as every C++ program on the system does, and one line written
// through it.
#include <iostream>

int main() {
    std::cout << "trivial\n";
    return 0;
}
