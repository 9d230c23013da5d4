// What the opaque C handles are: the client, lists whose elements each live
// in a heap cell of their own (so handed-out pointers stay put), and iterators.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "ov_api.h"
#include "ov_sdk_client/client.hpp"
#include "ov_sdk_client/device.hpp"
#include "ov_sdk_client/interface.hpp"

namespace ov_api {

template <class Cell>
struct HeapList {
    using cell_type = Cell;
    std::vector<std::unique_ptr<Cell>> cells;

    Cell *at(std::size_t index) const {
        return index < cells.size() ? cells[index].get() : nullptr;
    }
};

// Borrows its list, which may be null.
template <class List>
struct ListIterator {
    const List *list = nullptr;
    std::size_t position = 0;

    auto *next() {
        auto *cell = list ? list->at(position) : nullptr;
        if (cell) ++position;
        return cell;
    }
};

// Moves each element into a cell of its own, keeping their order.
template <class List, class Element>
List *new_heap_list(std::vector<Element> elements) {
    auto list = std::make_unique<List>();
    list->cells.reserve(elements.size());
    for (auto &element : elements)
        list->cells.push_back(std::make_unique<typename List::cell_type>(std::move(element)));
    return list.release();
}

}  // namespace ov_api

// `quiet`: made by a client whose options asked the library to print
// nothing; devices pass it on to their interfaces.
struct ov_client_t {
    ov_sdk_client::Client client;
    bool quiet = false;
};

struct ov_device_t {
    ov_sdk_client::Device device;
    bool quiet = false;
};

struct ov_interface_t {
    ov_sdk_client::Interface interface;
    bool quiet = false;
};

struct ov_device_list_t : ov_api::HeapList<ov_device_t> {};
struct ov_interface_list_t : ov_api::HeapList<ov_interface_t> {};

namespace ov_api {

// Marks every element of a new list quiet, when its maker is.
template <class List>
List *quiet_if(List *list, bool quiet) {
    for (auto &cell : list->cells) cell->quiet = quiet;
    return list;
}

}  // namespace ov_api
struct ov_device_iterator_t : ov_api::ListIterator<ov_device_list_t> {};
struct ov_interface_iterator_t : ov_api::ListIterator<ov_interface_list_t> {};
