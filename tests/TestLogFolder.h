// Where the C-export libraries write their trace and fatal logs, by the
// XDG rule (read here independently of the library's own code).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

inline std::filesystem::path tarnLogFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::filesystem::path(state) / "tarn" / "Log";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".local" / "state" / "tarn" / "Log";
}

// Points $XDG_STATE_HOME at `folder` for the scope's life (logs then go to
// folder/tarn/Log), then puts back what was there.
class ScopedStateHome {
public:
    explicit ScopedStateHome(const std::filesystem::path& folder)
    {
        const char* old = std::getenv("XDG_STATE_HOME");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~ScopedStateHome()
    {
        if (had_)
            ::setenv("XDG_STATE_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    ScopedStateHome(const ScopedStateHome&) = delete;
    ScopedStateHome& operator=(const ScopedStateHome&) = delete;

private:
    bool had_ = false;
    std::string old_;
};
