// ov_client: command-line access to the devices on the local networks; the
// whole program lives in ov_client_lib.
#include "entry.hpp"

int main(int argc, char **argv) {
    return ov_client::main(argc, argv);
}
