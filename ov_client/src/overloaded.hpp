// Builds one visitor for std::visit from a set of lambdas, one per
// alternative of a command variant.
#pragma once

namespace ov_client {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace ov_client
