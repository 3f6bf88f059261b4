#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrex::updater {

/// A JSON value, as far as the updater reads the replies of web APIs.
struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;              ///< a string's value; a number's text as written
    std::vector<Json> items;       ///< an array's items, an object's values
    std::vector<std::string> keys; ///< an object's keys, one for each of its items

    /// The member of an object; nullptr when there is none or this is no object.
    const Json* get(std::string_view key) const;
    /// A member's string value, or "" when it is missing or not a string.
    std::string string(std::string_view key) const;
    /// The items of the member key when it is an array; none otherwise.
    const std::vector<Json>& array(std::string_view key) const;
    /// This value's items when it is an array; none otherwise.
    const std::vector<Json>& arrayItems() const;
};

/// Parses text as one JSON value (nested at most 64 deep); nullopt when it is not JSON.
std::optional<Json> parseJson(std::string_view text);

/// text as a JSON string literal, quotes included.
std::string jsonQuoted(std::string_view text);

} // namespace vrex::updater
