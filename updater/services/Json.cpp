/*
 * Turns JSON text into a tree of Json values that callers query by key, and builds JSON text for
 * requests. parseJson feeds the text to a Builder, whose events fill a stack of open containers
 * until the outermost value lands in result. The lookups answer a missing or mistyped member with
 * null or something empty, so they can be chained without checks. JsonWriter is separate from that
 * tree: it wraps an nlohmann value, which its chained setters fill and text() prints.
 */
#include "updater/services/Json.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace vrex::updater {

namespace {

/// Builds a Json tree from nlohmann's strict reader, event by event, nested at most MaxDepth:
/// a reply nested deeper is refused before it costs anything.
class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    static constexpr std::size_t MaxDepth = 64;

    std::optional<Json> result;

    bool null() override { return put(Json{}); }
    bool boolean(bool value) override
    {
        Json j;
        j.type = Json::Type::Bool;
        j.boolean = value;
        return put(std::move(j));
    }
    bool number_integer(number_integer_t value) override
    {
        // The digits are kept beside the double, which is exact only up to 2^53: an id of
        // 9007199254740993 would become 9007199254740992 as a double, but integer() reads it
        // unharmed from the text.
        return number(static_cast<double>(value), std::to_string(value));
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        return number(static_cast<double>(value), std::to_string(value));
    }
    bool number_float(number_float_t value, const string_t& text) override
    {
        return number(value, text);
    }
    bool string(string_t& value) override
    {
        Json j;
        j.type = Json::Type::String;
        j.text = std::move(value);
        return put(std::move(j));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::Type::Object); }
    bool key(string_t& value) override
    {
        // The key goes in before its value, which put() later appends to items, so keys[i] and
        // items[i] belong together even when the value is itself a container.
        m_open.back().keys.push_back(std::move(value));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::Type::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        // Text after a complete value, as in "1 2", is noticed when result already holds the 1, so
        // it is dropped here.
        result.reset();
        return false;
    }

private:
    bool number(double value, std::string text)
    {
        Json j;
        j.type = Json::Type::Number;
        j.number = value;
        j.text = std::move(text);
        return put(std::move(j));
    }
    bool open(Json::Type type)
    {
        // With 64 containers open, the 65th is refused; returning false stops the parser, and
        // parseJson gives nullopt.
        if (m_open.size() >= MaxDepth) {
            return false;
        }
        Json j;
        j.type = type;
        m_open.push_back(std::move(j));
        return true;
    }
    bool close()
    {
        // The container must leave the stack before put() runs, so that back() is its parent, or
        // the stack is empty and it becomes the result.
        Json done = std::move(m_open.back());
        m_open.pop_back();
        return put(std::move(done));
    }
    bool put(Json value)
    {
        if (m_open.empty()) {
            result = std::move(value);
        } else {
            m_open.back().items.push_back(std::move(value));
        }
        return true;
    }

    std::vector<Json> m_open; ///< the arrays and objects not closed yet, outermost first
};

} // namespace

std::optional<long long> Json::integer() const
{
    long long value = 0;
    const char* end = text.data() + text.size();
    if (type != Type::Number || text.empty()) {
        return std::nullopt;
    }
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // The whole text must be an integer that fits: "1.0" and "1e3" stop before the end, and
    // 9223372036854775808 is out of range, so each gives nullopt.
    if (error != std::errc() || at != end) {
        return std::nullopt;
    }
    return value;
}

const std::vector<Json>& Json::arrayItems() const
{
    static const std::vector<Json> none;
    return type == Type::Array ? items : none;
}

const std::vector<Json>& Json::array(std::string_view key) const
{
    // Static, because the caller gets a reference that must outlive this call.
    static const std::vector<Json> none;
    const Json* member = get(key);
    return member != nullptr ? member->arrayItems() : none;
}

const Json* Json::get(std::string_view key) const
{
    if (type != Type::Object) {
        return nullptr;
    }
    // When a key occurs twice, the first one wins.
    for (std::size_t i = 0; i < keys.size() && i < items.size(); ++i) {
        if (keys[i] == key) {
            return &items[i];
        }
    }
    return nullptr;
}

std::string Json::string(std::string_view key) const
{
    const Json* member = get(key);
    // A number is not converted, so {"id": 5} gives "" for "id", just as a missing member does.
    return member != nullptr && member->type == Type::String ? member->text : std::string();
}

std::optional<Json> parseJson(std::string_view text)
{
    // Strict JSON (RFC 8259): no leading zeros or "+", no lone surrogates, only UTF-8, one value.
    Builder builder;
    // The flags demand that the text ends after the value and treat comments as errors.
    if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true,
                                   false)) {
        return std::nullopt;
    }
    return std::move(builder.result);
}

struct JsonWriter::Value {
    // The ordered kind writes members in the order they were added, where plain nlohmann::json
    // would sort them by key.
    nlohmann::ordered_json json;
};

JsonWriter::JsonWriter(std::unique_ptr<Value> value) : m_value(std::move(value)) {}
// Copies the value itself, so later changes to one writer do not reach the other.
JsonWriter::JsonWriter(const JsonWriter& other) : m_value(std::make_unique<Value>(*other.m_value))
{
}
JsonWriter& JsonWriter::operator=(const JsonWriter& other)
{
    *m_value = *other.m_value;
    return *this;
}
JsonWriter::~JsonWriter() = default;

JsonWriter JsonWriter::object()
{
    // Starts as an empty object, not null, so a writer given no members prints {}.
    return JsonWriter(std::make_unique<Value>(Value{nlohmann::ordered_json::object()}));
}

JsonWriter JsonWriter::array()
{
    return JsonWriter(std::make_unique<Value>(Value{nlohmann::ordered_json::array()}));
}

JsonWriter& JsonWriter::string(std::string_view key, std::string_view text)
{
    // Setting a key again replaces its value. On a writer made by array(), nlohmann throws.
    m_value->json[std::string(key)] = std::string(text);
    return *this;
}

JsonWriter& JsonWriter::number(std::string_view key, long long value)
{
    m_value->json[std::string(key)] = value;
    return *this;
}

JsonWriter& JsonWriter::boolean(std::string_view key, bool value)
{
    m_value->json[std::string(key)] = value;
    return *this;
}

JsonWriter& JsonWriter::member(std::string_view key, const JsonWriter& value)
{
    m_value->json[std::string(key)] = value.m_value->json;
    return *this;
}

JsonWriter& JsonWriter::members(const JsonWriter& other)
{
    for (const auto& [key, value] : other.m_value->json.items()) {
        // A member already here under the same key is overwritten.
        m_value->json[key] = value;
    }
    return *this;
}

JsonWriter& JsonWriter::item(const JsonWriter& value)
{
    m_value->json.push_back(value.m_value->json);
    return *this;
}

JsonWriter& JsonWriter::item(std::string_view text)
{
    m_value->json.push_back(std::string(text));
    return *this;
}

std::string JsonWriter::text() const
{
    // Compact, with non-ASCII characters left as they are; invalid UTF-8 becomes U+FFFD, where the
    // default handler would throw.
    return m_value->json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace vrex::updater
