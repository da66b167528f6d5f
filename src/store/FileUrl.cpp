/*
 * Converts between absolute paths and percent-encoded file URLs, and checks the syntax of URLs in
 * general. Both directions work byte by byte, so a path whose bytes are not valid UTF-8 survives
 * the round trip. Two tables built at compile time decide which bytes may stand unescaped: the
 * narrower one drives encoding, and the wider one, which adds the delimiters of a whole URL,
 * drives validation.
 */
#include "store/FileUrl.h"

#include <array>
#include <system_error>

#include "core/Hex.h"

namespace kotovane {

namespace {

// Bytes a file URL's path keeps as they are: the unreserved set, the sub-delimiters,
// ':' '@' and '/'. Everything else, '%' included, is percent-encoded.
constexpr std::array<bool, 256> makePathAllowed() {
    // Starts out all false, so a byte is escaped unless listed below; that covers control
    // characters and everything from 0x80 up.
    std::array<bool, 256> allowed{};
    for (int c = 'a'; c <= 'z'; ++c) allowed[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) allowed[c] = true;
    for (int c = '0'; c <= '9'; ++c) allowed[c] = true;
    for (unsigned char c : std::string_view("-._~!$&'()*+,;=:@/")) allowed[c] = true;
    return allowed;
}
constexpr std::array<bool, 256> kPathAllowed = makePathAllowed();

// Every character RFC 3986 allows unescaped somewhere in a URI ('%' is checked apart).
constexpr std::array<bool, 256> makeUrlChar() {
    std::array<bool, 256> allowed = makePathAllowed();
    for (unsigned char c : std::string_view("?#[]")) allowed[c] = true;
    return allowed;
}
constexpr std::array<bool, 256> kUrlChar = makeUrlChar();

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string fileURLFromPath(const std::filesystem::path& path) {
    std::filesystem::path absolute = path;
    if (!absolute.is_absolute()) {
        std::error_code ignored;
        absolute = std::filesystem::absolute(path, ignored);
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    const std::string& text = absolute.native();
    std::string url = "file://";
    // An escaped byte takes three characters, so this room is enough for the longest possible
    // result.
    url.reserve(url.size() + text.size() * 3);
    // Reading the bytes as unsigned keeps the table index within 0 to 255. A space (0x20) becomes
    // "%20".
    for (unsigned char c : text) {
        if (kPathAllowed[c]) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(digits[c >> 4]);
            url.push_back(digits[c & 0x0F]);
        }
    }
    return url;
}

std::optional<std::filesystem::path> pathFromFileURL(std::string_view url) {
    constexpr std::string_view scheme = "file:";
    if (url.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return std::nullopt;
    }
    std::string_view rest = url.substr(scheme.size());
    // The query and fragment are not part of the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;

    std::string decoded;
    decoded.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            decoded.push_back(rest[i]);
            continue;
        }
        if (i + 2 >= rest.size()) return std::nullopt;
        int high = hexValue(rest[i + 1]);
        int low = hexValue(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        // Together with the loop's own step this passes the whole escape, so a decoded byte is not
        // decoded again: "%2541" gives "%41".
        i += 2;
    }
    return std::filesystem::path(std::move(decoded));
}

bool isValidURL(std::string_view text) {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    std::size_t colon = text.find(':');
    // The test for a missing colon comes before text[0] is read, which keeps an empty text from
    // being indexed.
    if (colon == 0 || colon == std::string_view::npos || !isAlpha(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    bool seenFragment = false;
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // '%' is not in the table, so it has to be handled before the lookup.
        if (c == '%') {
            if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
                return false;
            i += 2;
        } else if (c == '#') {
            if (seenFragment) return false;  // a fragment cannot hold another '#'
            seenFragment = true;
        } else if (!kUrlChar[c]) {
            return false;
        }
    }
    return true;
}

}  // namespace kotovane
