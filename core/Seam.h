#pragma once

#include <atomic>

namespace VT {

// The one shape of a seam: a small interface whose process-wide
// implementation is the real one unless something installed another.
//
//     class SystemActions : public Seam<SystemActions>
//     {
//     public:
//         virtual int reboot() = 0;
//         static SystemActions &real(); // defined beside the real implementation
//     };
//
// Code asks SystemActions::current(). The daemon top wires an implementation
// with install(); a test replaces one for its scope with
//     SystemActions::Override fake(myFake);
// which puts the previous implementation back when it goes out of scope, so a
// failing test leaves nothing installed for the next one.
//
// Thread-safety: current() and install() may race; the caller of install()
// keeps the implementation alive for as long as it is installed, and an
// override is only safe while no other thread still uses what it replaces.
template<class Interface>
class Seam
{
public:
    static Interface &current()
    {
        Interface *installed = s_installed.load(std::memory_order_acquire);
        return installed ? *installed : Interface::real();
    }

    // Installs an implementation that the caller owns (null: the real one) and
    // returns the one it replaced (null for the real one).
    static Interface *install(Interface *implementation)
    {
        return s_installed.exchange(implementation, std::memory_order_acq_rel);
    }

    class Override
    {
    public:
        explicit Override(Interface &replacement)
            : m_previous(install(&replacement))
        { }
        ~Override() { install(m_previous); }
        Override(const Override &) = delete;
        Override &operator=(const Override &) = delete;

    private:
        Interface *m_previous;
    };

    virtual ~Seam() = default;

protected:
    Seam() = default;
    Seam(const Seam &) = default;
    Seam &operator=(const Seam &) = default;

private:
    static inline std::atomic<Interface *> s_installed{nullptr};
};

} // namespace VT
