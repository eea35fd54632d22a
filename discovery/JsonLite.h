#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/** The strict little JSON reader of the settings and cache files. Its grammar differs from
    JSON on purpose (no exponents, "\u" escapes read as "?", first duplicate key wins) and
    stored files are judged by exactly these rules. It reads one whole text or refuses it;
    it reports no position and no message. Pure functions, callable from any thread. */
namespace zarn::jsonlite
{
// Value kinds.
constexpr int32_t kindNull = 0, kindBool = 1, kindNumber = 2, kindString = 3, kindObject = 4, kindArray = 5;

/** One node of the tree; only the field of its kind carries anything. Values own their
    members and elements and are moved, not shared. */
struct Value
{
    int32_t kind = kindNull;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::unordered_map<std::string, Value> object;
    std::vector<Value> array;
};

/** Deeper nesting than this is refused like any other invalid text: the files we write
    nest three levels, and unbounded recursion would overflow the reading thread's stack. */
constexpr int maxNestingDepth = 64;

/** The value of a whole text, or none when anything but white space follows it or any part
    of it is invalid. The text may hold any byte, zero bytes included. */
std::optional<Value> parse (std::string_view text);

/** The member of an object under key (exact bytes), or nullptr. */
const Value* child (const Value& value, std::string_view key);

// The steps of the reader, each advancing pos over what it read.
bool parseValue (std::string_view text, size_t& pos, Value& out, int depth = 0);
bool parseString (std::string_view text, size_t& pos, std::string& out);
bool parseObject (std::string_view text, size_t& pos, Value& out, int depth = 0);
bool parseArray (std::string_view text, size_t& pos, Value& out, int depth = 0);
bool parseNumber (std::string_view text, size_t& pos, double& out);
} // namespace zarn::jsonlite
