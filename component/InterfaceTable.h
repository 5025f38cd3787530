// Interface look-up as a table: one row per identifier and the sub-object that answers it, walked in
// row order by the services' getInterface.
#pragma once

#include <cstddef>
#include <span>

#include "zel/ZELIServiceInterface.h"
#include "zel/ZELUUID.h"

namespace ZEL::JXR::Generated {

template <class Self>
struct InterfaceRow {
    ZELUUID id;
    // The sub-object of the row's interface, as the address getInterface hands out.
    void* (*subObject)(Self& self);
};

// The row of interface base Interface of Self, under Interface's catalogue identifier or a given one.
template <class Self, class Interface>
constexpr InterfaceRow<Self> interfaceRow(const ZELUUID& id = ZELInterfaceInfo<Interface>::id) {
    return {id, [](Self& self) -> void* { return static_cast<Interface*>(&self); }};
}

// The first row whose identifier matches both words writes its sub-object into out; no reference is
// taken. False, with out untouched, when no row matches or out is null: a null out cannot receive an
// interface, so the caller's miss path answers it, with the failure status the kernel gives and no write.
template <class Self>
bool findInterfaceRow(std::span<const InterfaceRow<Self>> rows, Self& self, const ZELUUID& id, void** out) {
    if (out == nullptr) return false;
    for (const InterfaceRow<Self>& row : rows) {
        if (row.id == id) {
            *out = row.subObject(self);
            return true;
        }
    }
    return false;
}

}  // namespace ZEL::JXR::Generated
