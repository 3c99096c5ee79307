// What every C export does around its controller call: the fatal line when the
// key names no controller, and no exception ever leaving the export.
#pragma once

#include <cstdint>
#include <string>

#include "tarn/core/Trace.h"

// Writes "[<export>] tARN object not created." into the fatal log.
inline void traceNotCreated(const char* function, int32_t line)
{
    const std::string name(function);
    traceFatalFormat(function, line, u"[%s] tARN object not created.",
                     std::u16string(name.begin(), name.end()).c_str());
}

// Runs `call` on the controller that `find` gives. Without one it writes the
// fatal line and gives `missing`, as it does when anything inside throws (out
// of memory).
template <typename Missing, typename Find, typename Call>
auto callExport(const char* function, int32_t line, Missing missing, Find find, Call call) noexcept
    -> decltype(call(*find()))
{
    try {
        const auto controller = find();
        if (!controller) {
            traceNotCreated(function, line);
            return missing;
        }
        return call(*controller);
    } catch (...) {
        return missing;
    }
}
