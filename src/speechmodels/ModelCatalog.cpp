/*
 * Turns a JSON array into a validated list of model entries, then answers lookups by name or size
 * and builds each entry's download URL. Both sources, the built-in text and a file named in the
 * environment, go through parse, which gives up on the whole catalogue at the first bad entry and
 * explains it in why. load and builtIn turn that failure into a PlatformError. The lookups return
 * pointers into the catalogue's own entries, so these must not be used after the catalogue is
 * destroyed or assigned over.
 */
#include "speechmodels/ModelCatalog.h"

#include <simdjson.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "core/Errors.h"

namespace kotovane {

// Defined in the source generated from resources/Models/catalog.json.
extern const char* const kBuiltInModelCatalog;

namespace {

bool isHexOfLength(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Touching only A to F is enough because parse calls this after isHexOfLength has accepted the
// text.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isPlainFileName(std::string_view name) {
    // The explicit length 2 keeps the NUL in the search set; a view made from the bare literal
    // would stop after the slash. "a/b.bin" and ".hidden" are both refused.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
           !name.starts_with(".");
}

bool hasScheme(std::string_view url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

}  // namespace

ModelCatalog ModelCatalog::builtIn() {
    std::string why;
    auto catalog = parse(kBuiltInModelCatalog, why);
    // The shipped catalogue is checked by the tests; a broken one is a build fault.
    if (!catalog) throw PlatformError("組み込みのモデル一覧を読めません（" + why + "）");
    // *catalog is an lvalue inside the optional, so without the move the entries would be copied.
    return std::move(*catalog);
}

ModelCatalog ModelCatalog::load() {
    ModelCatalog catalog;
    const char* file = std::getenv("KOTOVANE_MODEL_CATALOG");
    // A variable set to an empty string counts as unset.
    if (file && *file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw PlatformError::fromErrno("モデル一覧を読み込み", file, errno);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        std::string why;
        auto parsed = parse(bytes.str(), why);
        if (!parsed)
            throw PlatformError(std::string("モデル一覧を解釈できません: ") + file + "（" + why +
                                "）");
        catalog = std::move(*parsed);
    } else {
        catalog = builtIn();
    }
    // Must come after both branches, since assigning a parsed catalogue replaces the base URL
    // along with the entries.
    if (const char* base = std::getenv("KOTOVANE_MODEL_URL"); base && *base)
        catalog.setBaseUrl(base);
    return catalog;
}

std::optional<ModelCatalog> ModelCatalog::parse(std::string_view json, std::string& why) {
    // The parser owns the parsed document. The elements and string views below point into it, so
    // whatever an entry keeps is copied into a std::string.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // simdjson may read past the end of its input, so the text is copied into a buffer with
    // padding.
    const simdjson::padded_string padded(json);
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
        why = "JSON ではありません";
        return std::nullopt;
    }
    simdjson::dom::array array;
    if (root.get_array().get(array) != simdjson::SUCCESS) {
        why = "配列ではありません";
        return std::nullopt;
    }
    ModelCatalog catalog;
    std::set<std::string, std::less<>> names;
    std::size_t index = 0;
    for (simdjson::dom::element item : array) {
        // Positions in messages count from 0: the third item is reported as 2.
        const std::string at = std::to_string(index++) + " 番目の項目";
        simdjson::dom::object object;
        if (item.get_object().get(object) != simdjson::SUCCESS) {
            why = at + "がオブジェクトではありません";
            return std::nullopt;
        }
        ModelEntry entry;
        std::string_view text;
        for (const char* member : {"name", "file", "url"}) {
            // A missing member and one of the wrong type both surface as an error from get, and
            // text is examined only when get succeeded.
            if (object[member].get_string().get(text) != simdjson::SUCCESS || text.empty()) {
                why = at + "に文字列の " + member + " がありません";
                return std::nullopt;
            }
            // The first letter selects the field, so another member added to this list needs a
            // distinct initial and its own branch.
            std::string& field = member[0] == 'n'   ? entry.name
                                 : member[0] == 'f' ? entry.file
                                                    : entry.url;
            field = std::string(text);
        }
        std::uint64_t size = 0;
        // Negative, fractional and quoted numbers fail get_uint64; zero is refused separately.
        if (object["size"].get_uint64().get(size) != simdjson::SUCCESS || size == 0) {
            why = at + "に正の整数の size がありません";
            return std::nullopt;
        }
        entry.size = size;
        if (!isPlainFileName(entry.file)) {
            why = at + "の file がファイル名ではありません: " + entry.file;
            return std::nullopt;
        }
        // The length is both the required number of hex digits and, at the end of the loop, the
        // selector of the field: 40 for sha1, otherwise sha256.
        for (const auto& [member, length] :
             {std::pair<const char*, std::size_t>{"sha1", 40}, {"sha256", 64}}) {
            const auto value = object[member];
            // Only absence is tolerated. A member that is present but null or malformed rejects
            // the catalogue.
            if (value.error() == simdjson::NO_SUCH_FIELD) continue;
            if (value.get_string().get(text) != simdjson::SUCCESS || !isHexOfLength(text, length)) {
                why = at + "の " + member + " が " + std::to_string(length) +
                      " 桁の16進数ではありません";
                return std::nullopt;
            }
            (length == 40 ? entry.sha1 : entry.sha256) = lowered(text);
        }
        // Without this member the entry keeps the default kind of ModelEntry.
        if (const auto kind = object["kind"]; kind.error() != simdjson::NO_SUCH_FIELD) {
            if (kind.get_string().get(text) != simdjson::SUCCESS ||
                (text != "speech" && text != "voice-activity")) {
                why = at + "の kind が speech か voice-activity ではありません";
                return std::nullopt;
            }
            entry.kind = text == "speech" ? ModelKind::speech : ModelKind::voiceActivity;
        }
        if (!entry.sha1 && !entry.sha256) {
            why = at + "にチェックサム（sha1 か sha256）がありません";
            return std::nullopt;
        }
        // The set takes a copy of the name, so moving the entry away below is harmless. Names are
        // compared exactly, case included.
        if (!names.insert(entry.name).second) {
            why = "名前が重複しています: " + entry.name;
            return std::nullopt;
        }
        catalog.entries_.push_back(std::move(entry));
    }
    return catalog;
}

const ModelEntry* ModelCatalog::find(std::string_view name) const {
    for (const ModelEntry& entry : entries_) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// parse does not require sizes to be unique; when several entries share one, the first in
// catalogue order is returned.
const ModelEntry* ModelCatalog::findBySize(std::uint64_t size) const {
    for (const ModelEntry& entry : entries_) {
        if (entry.size == size) return &entry;
    }
    return nullptr;
}

void ModelCatalog::setBaseUrl(std::string base) {
    baseUrl_ = std::move(base);
}

std::string ModelCatalog::urlOf(const ModelEntry& entry) const {
    if (hasScheme(entry.url)) return entry.url;
    std::string url = baseUrl_;
    // Adds a slash only when neither side has one: "base" and "a.bin" give "base/a.bin". With an
    // empty base the relative URL is returned unchanged.
    if (!url.empty() && url.back() != '/' && !entry.url.starts_with("/")) url += '/';
    url += entry.url;
    return url;
}

}  // namespace kotovane
