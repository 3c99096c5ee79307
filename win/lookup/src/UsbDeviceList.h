// The lookup's USB part: the interface paths of the filtered HID and USB
// devices, over the same enumeration the controller libraries use.
#pragma once

#include <span>

#include "tarn/core/CRegistUsb.h"

namespace tarn::lookup {

// The lookup's own filter: the maker's vendor with any product and four
// devices of other vendors (not the controller libraries' pairs).
std::span<const UsbFilterPair> lookupUsbFilter();

}  // namespace tarn::lookup
