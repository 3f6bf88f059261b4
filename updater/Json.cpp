#include "updater/Json.h"

#include <cstdlib>

namespace vrex::updater {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    std::optional<Json> document()
    {
        auto value = read(0);
        skipBlanks();
        if (!value || m_at != m_text.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    static constexpr int MaxDepth = 64;

    void skipBlanks()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' ||
                                        m_text[m_at] == '\n' || m_text[m_at] == '\r')) {
            ++m_at;
        }
    }

    bool take(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    static void appendUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::optional<unsigned> hex4()
    {
        if (m_at + 4 > m_text.size()) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    std::optional<std::string> string()
    {
        if (!take("\"")) {
            return std::nullopt;
        }
        std::string out;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') {
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) {
                return std::nullopt;
            }
            const char e = m_text[m_at++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto code = hex4();
                if (!code) {
                    return std::nullopt;
                }
                if (*code >= 0xD800 && *code < 0xDC00 && take("\\u")) {
                    const auto low = hex4();
                    if (!low || *low < 0xDC00 || *low >= 0xE000) {
                        return std::nullopt;
                    }
                    *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                }
                appendUtf8(out, *code);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<Json> read(int depth)
    {
        if (depth > MaxDepth) {
            return std::nullopt;
        }
        skipBlanks();
        if (m_at >= m_text.size()) {
            return std::nullopt;
        }
        Json value;
        const char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            value.type = Json::Type::Object;
            skipBlanks();
            if (take("}")) {
                return value;
            }
            for (;;) {
                skipBlanks();
                auto key = string();
                skipBlanks();
                if (!key || !take(":")) {
                    return std::nullopt;
                }
                auto member = read(depth + 1);
                if (!member) {
                    return std::nullopt;
                }
                value.keys.push_back(std::move(*key));
                value.items.push_back(std::move(*member));
                skipBlanks();
                if (take("}")) {
                    return value;
                }
                if (!take(",")) {
                    return std::nullopt;
                }
            }
        }
        if (c == '[') {
            ++m_at;
            value.type = Json::Type::Array;
            skipBlanks();
            if (take("]")) {
                return value;
            }
            for (;;) {
                auto item = read(depth + 1);
                if (!item) {
                    return std::nullopt;
                }
                value.items.push_back(std::move(*item));
                skipBlanks();
                if (take("]")) {
                    return value;
                }
                if (!take(",")) {
                    return std::nullopt;
                }
            }
        }
        if (c == '"') {
            auto text = string();
            if (!text) {
                return std::nullopt;
            }
            value.type = Json::Type::String;
            value.text = std::move(*text);
            return value;
        }
        if (take("true") || take("false")) {
            value.type = Json::Type::Bool;
            value.boolean = m_text[m_at - 1] == 'e' && m_text[m_at - 2] == 'u';
            return value;
        }
        if (take("null")) {
            return value;
        }
        const std::size_t start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-') {
            ++m_at;
        }
        const std::size_t digits = m_at;
        while (m_at < m_text.size() &&
               std::string_view("0123456789.eE+-").find(m_text[m_at]) != std::string_view::npos) {
            ++m_at;
        }
        if (m_at == digits) {
            return std::nullopt;
        }
        value.type = Json::Type::Number;
        value.text = std::string(m_text.substr(start, m_at - start));
        char* end = nullptr;
        value.number = std::strtod(value.text.c_str(), &end);
        if (end != value.text.c_str() + value.text.size()) {
            return std::nullopt;
        }
        return value;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

const Json* Json::get(std::string_view key) const
{
    if (type != Type::Object) {
        return nullptr;
    }
    for (std::size_t i = 0; i < keys.size() && i < items.size(); ++i) {
        if (keys[i] == key) {
            return &items[i];
        }
    }
    return nullptr;
}

std::string Json::string(std::string_view key) const
{
    const Json* value = get(key);
    return value != nullptr && value->type == Type::String ? value->text : std::string();
}

std::optional<Json> parseJson(std::string_view text)
{
    return Reader(text).document();
}

std::string jsonQuoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace vrex::updater
