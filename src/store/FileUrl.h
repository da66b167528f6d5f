// File URLs in the form the job file stores: "file://" + the absolute path with every
// byte outside the URL path set percent-encoded (upper-case hex).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kotovane {

// The file URL of an absolute path. A relative path is made absolute first.
std::string fileURLFromPath(const std::filesystem::path& path);
// The path of a "file:" URL, percent-decoded; nullopt for anything else.
std::optional<std::filesystem::path> pathFromFileURL(std::string_view url);
// Whether text parses as an absolute URL (a scheme, then the rest); the job file's rule.
bool isValidURL(std::string_view text);

}  // namespace kotovane
