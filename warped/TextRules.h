#pragma once

#include <string>
#include <string_view>

/* The byte-level text rules of Live's Accessibility texts: ASCII white space,
   ASCII-only lower-casing, byte-sequence search. Other bytes, UTF-8 included,
   pass unchanged. Internal to warped/. */
namespace zarn::warpedpoc::text
{
inline bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

inline std::string trimCopy (std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && isSpace (s[b]))
        ++b;
    while (e > b && isSpace (s[e - 1]))
        --e;
    return std::string (s.substr (b, e - b));
}

inline std::string toLowerCopy (std::string_view s)
{
    std::string out (s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return out;
}

inline bool contains (std::string_view haystack, std::string_view needle)
{
    return haystack.find (needle) != std::string_view::npos;
}

inline bool containsIgnoringCase (std::string_view haystack, std::string_view needle)
{
    return contains (toLowerCopy (haystack), toLowerCopy (needle));
}
} // namespace zarn::warpedpoc::text
