#include "TemporaryFiles.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace TemporaryFiles
{
    namespace
    {
        // The handler may run on any thread at any moment, so the slots are plain memory
        // guarded by atomics: a path is readable only while its slot is `active`.
        enum SlotState
        {
            empty,
            filling,
            active
        };

        struct Slot
        {
            std::atomic<int> state { empty };
            char path[4096] {};
        };

        std::array<Slot, 256> slots;

        extern "C" void removeAndReraise (int signalNumber)
        {
            for (auto& slot : slots)
                if (slot.state.load() == active)
                    ::unlink (slot.path);

            std::signal (signalNumber, SIG_DFL);
            std::raise (signalNumber);
        }
    } // namespace

    void installSignalHandlers()
    {
        for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
            std::signal (signalNumber, removeAndReraise);

        // A file over the size limit is then a failed write, handled as a full disk is.
        std::signal (SIGXFSZ, SIG_IGN);
    }

    int remember (const char* path) noexcept
    {
        if (std::strlen (path) >= sizeof (Slot::path))
            return -1;

        for (size_t i = 0; i < slots.size(); ++i)
        {
            auto expected = (int) empty;

            if (slots[i].state.compare_exchange_strong (expected, filling))
            {
                std::strcpy (slots[i].path, path);
                slots[i].state.store (active);
                return (int) i;
            }
        }

        return -1;
    }

    void forget (int slot) noexcept
    {
        if (slot >= 0 && slot < (int) slots.size())
            slots[(size_t) slot].state.store (empty);
    }
} // namespace TemporaryFiles
