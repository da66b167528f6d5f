/*
 * Checks the translation between file paths and file URLs in both directions, together with the
 * syntax check for URLs in general. One table of paths and their URLs drives encoding, decoding
 * and validation, so a pair added to it is tested all three ways. The other tests cover what just
 * one direction meets: relative paths, other spellings of the same URL, and refusals.
 */
#include <gtest/gtest.h>

#include "store/FileUrl.h"

namespace kotovane {
namespace {

struct UrlCase {
    const char* name;
    const char* path;
    const char* url;
};

// The encoder must produce these URLs byte for byte, hex digits in upper case. A raw '#' or '?'
// would start a fragment or a query and cut the path short, hence %23 and %3F.
const UrlCase kUrlCases[] = {
    {"plain", "/home/user/talk.mp3", "file:///home/user/talk.mp3"},
    {"space", "/home/user/my talk.m4a", "file:///home/user/my%20talk.m4a"},
    {"japanese", "/録音/会議.wav", "file:///%E9%8C%B2%E9%9F%B3/%E4%BC%9A%E8%AD%B0.wav"},
    {"percent", "/a/100%.mp3", "file:///a/100%25.mp3"},
    {"hash_and_question", "/a/#1?.mp3", "file:///a/%231%3F.mp3"},
    {"plus_and_sub_delims", "/a/x+y=z&(1)!$',;*.mp3", "file:///a/x+y=z&(1)!$',;*.mp3"},
    {"colon_at_tilde", "/a/b:c@d~e_f-g.mov", "file:///a/b:c@d~e_f-g.mov"},
    {"reserved_and_controls", "/a/[x]{y}|\\^`\"<>\t.mp4",
     "file:///a/%5Bx%5D%7By%7D%7C%5C%5E%60%22%3C%3E%09.mp4"},
};

TEST(FileUrl, EncodesAndDecodesEachPath) {
    for (const UrlCase& c : kUrlCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileURLFromPath(c.path), c.url);
        auto path = pathFromFileURL(c.url);
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(path);
        EXPECT_EQ(path->native(), c.path);
        EXPECT_TRUE(isValidURL(c.url));
    }
}

TEST(FileUrl, RelativePathBecomesAbsolute) {
    // The leading folders depend on where the test runs, so just both ends are checked.
    std::string url = fileURLFromPath("some file.wav");
    EXPECT_TRUE(url.starts_with("file:///")) << url;
    EXPECT_TRUE(url.ends_with("/some%20file.wav")) << url;
}

TEST(FileUrl, DecodingAcceptsLocalhostAndLowerCaseHexAndDropsQuery) {
    EXPECT_EQ(pathFromFileURL("file://localhost/a%2fb"), std::filesystem::path("/a/b"));
    EXPECT_EQ(pathFromFileURL("FILE:///a?x=1#top"), std::filesystem::path("/a"));
    EXPECT_EQ(pathFromFileURL("file:/a%20b"), std::filesystem::path("/a b"));
}

TEST(FileUrl, DecodingRefusesOtherUrls) {
    for (const char* url : {"", "http://host/a", "file://host/a", "file://", "file:relative",
                            "file:///a%2", "file:///a%zz", "/plain/path"}) {
        EXPECT_FALSE(pathFromFileURL(url)) << url;
    }
}

TEST(FileUrl, ValidUrlNeedsSchemeAndLegalCharacters) {
    for (const char* url : {"file:///a", "https://example.com/a?b=c#d", "urn:isbn:123",
                            "x-y.z+w:rest", "file:///%E9%8C%B2"}) {
        EXPECT_TRUE(isValidURL(url)) << url;
    }
    for (const char* url : {"", "/absolute/path", "no scheme", ":nothing", "1http://a",
                            "file:///a b", "file:///録音", "file:///100%", "file:///%G1",
                            "file:///a#b#c", "ht tp://a", "file:///a\"b", "file:///a\nb"}) {
        EXPECT_FALSE(isValidURL(url)) << url;
    }
}

}  // namespace
}  // namespace kotovane
