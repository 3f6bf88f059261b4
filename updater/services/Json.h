#pragma once

#include <memory>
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

    /// A number that is a whole number written without fraction or exponent, within the range
    /// of long long; nullopt for anything else (1e300 is no code of anything).
    std::optional<long long> integer() const;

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

/// A JSON value to send: an object built member by member, in the order given, or an array item
/// by item, and written by the JSON library (text that is no UTF-8 keeps its bytes as U+FFFD).
class JsonWriter {
public:
    static JsonWriter object();
    static JsonWriter array();
    JsonWriter(const JsonWriter& other);
    JsonWriter& operator=(const JsonWriter& other);
    ~JsonWriter();

    JsonWriter& string(std::string_view key, std::string_view text);
    JsonWriter& number(std::string_view key, long long value);
    JsonWriter& boolean(std::string_view key, bool value);
    JsonWriter& member(std::string_view key, const JsonWriter& value);
    /// Every member of the object other, after those given so far.
    JsonWriter& members(const JsonWriter& other);
    /// One more item of an array.
    JsonWriter& item(const JsonWriter& value);
    JsonWriter& item(std::string_view text);

    /// The value as compact JSON text.
    std::string text() const;

private:
    struct Value;
    explicit JsonWriter(std::unique_ptr<Value> value);
    std::unique_ptr<Value> m_value;
};

} // namespace vrex::updater
