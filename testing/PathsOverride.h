#pragma once

#include "core/Paths.h"

namespace vttest {

// Points VT::Paths at other settings (a temporary data root, a log file)
// while the object lives and puts the previous ones back after.
class PathsOverride
{
public:
    explicit PathsOverride(const VT::Paths::Settings &settings)
        : m_previous(VT::Paths::settings())
    {
        VT::Paths::configure(settings);
    }
    ~PathsOverride() { VT::Paths::configure(m_previous); }
    PathsOverride(const PathsOverride &) = delete;
    PathsOverride &operator=(const PathsOverride &) = delete;

    // Changes the settings again; the destructor still restores the first.
    void set(const VT::Paths::Settings &settings) { VT::Paths::configure(settings); }

private:
    VT::Paths::Settings m_previous;
};

} // namespace vttest
