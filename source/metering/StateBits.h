#pragma once

#include <array>
#include <cstdint>
#include <cstring>

/** The bits of a number of values, in the order they are added, to tell whether a state is
    exactly what it was: bits, not values, so that +0 and -0 differ and a NaN equals itself.
    A record that ran out of room equals no other. */
class StateBits
{
public:
    /** Enough for the engine's, its matchers' and the loudness matcher's values of two channels. */
    static constexpr int capacity = 256;

    /** A float's bit pattern. */
    static std::uint32_t bitsOf (float value) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    void clear() noexcept
    {
        size = 0;
        full = false;
    }

    void add (float value) noexcept { push (bitsOf (value)); }

    void add (double value) noexcept
    {
        std::uint64_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        push ((std::uint32_t) bits);
        push ((std::uint32_t) (bits >> 32));
    }

    void add (int value) noexcept { push ((std::uint32_t) value); }
    void add (bool value) noexcept { push (value ? 1u : 0u); }

    bool operator== (const StateBits& other) const noexcept
    {
        return ! full && ! other.full && size == other.size
               && std::memcmp (words.data(), other.words.data(), (size_t) size * sizeof (std::uint32_t)) == 0;
    }

    bool operator!= (const StateBits& other) const noexcept { return ! (*this == other); }

private:
    void push (std::uint32_t bits) noexcept
    {
        if (size < capacity)
            words[(size_t) size++] = bits;
        else
            full = true;
    }

    std::array<std::uint32_t, capacity> words {};
    int size = 0;
    bool full = false;
};
