#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vrex {

/// A text of fixed capacity, stored as one length byte followed by its character bytes.
///
/// Assigning a longer text keeps its first Capacity bytes. Assignment writes only the length byte
/// and the new characters: the bytes behind the current length keep what they held, which is what
/// a record that is written out byte for byte shows.
template <std::size_t Capacity> class ShortString {
    static_assert(Capacity >= 1 && Capacity <= 255, "a short string holds 1 to 255 characters");

public:
    static constexpr std::size_t capacity = Capacity;

    constexpr ShortString() = default;
    ShortString(std::string_view text) { assign(text); }   // NOLINT: texts convert implicitly
    ShortString(const char* text) { assign(text); }        // NOLINT
    ShortString(const std::string& text) { assign(text); } // NOLINT
    template <std::size_t Other>
    ShortString(const ShortString<Other>& other) // NOLINT: cut on assignment, like any text
    {
        assign(other.view());
    }

    ShortString& operator=(std::string_view text)
    {
        assign(text);
        return *this;
    }
    ShortString& operator=(const char* text)
    {
        assign(text);
        return *this;
    }
    ShortString& operator=(const std::string& text)
    {
        assign(text);
        return *this;
    }

    /// Replaces the value, cut to the capacity; bytes behind the new length stay as they were.
    void assign(std::string_view text)
    {
        const std::size_t n = std::min(text.size(), Capacity);
        if (n > 0) {
            std::memmove(m_chars, text.data(), n);
        }
        m_length = static_cast<std::uint8_t>(n);
    }

    /// The length of the value. A length byte above the capacity (a damaged record) counts as the
    /// capacity, so no byte beyond the string is ever taken into the value.
    std::size_t size() const { return std::min<std::size_t>(m_length, Capacity); }
    bool empty() const { return size() == 0; }
    std::uint8_t lengthByte() const { return m_length; }
    /// Cuts a length byte above the capacity down to it.
    void repairLength()
    {
        if (m_length > Capacity) {
            m_length = static_cast<std::uint8_t>(Capacity);
        }
    }

    std::string_view view() const { return {m_chars, size()}; }
    operator std::string_view() const { return view(); } // NOLINT
    std::string str() const { return std::string(view()); }
    const char* rawChars() const { return m_chars; }

    template <std::size_t Other> bool operator==(const ShortString<Other>& other) const
    {
        return view() == other.view();
    }
    bool operator==(std::string_view other) const { return view() == other; }

private:
    std::uint8_t m_length = 0;
    char m_chars[Capacity] = {};
};

using Str255 = ShortString<255>;

/// Joins texts into a short string of capacity 255; whatever lies beyond 255 characters is cut.
inline Str255 join(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (std::string_view part : parts) {
        out.append(part.substr(0, Str255::capacity - std::min(out.size(), Str255::capacity)));
    }
    return Str255(out);
}

} // namespace vrex
