// The platform's reasons as the user reads them: every common errno in Japanese, a rare
// one marked as the system's with its English text, and the errors that carry them.
#include "core/PlatformText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/Errors.h"

namespace kotovane {
namespace {

// Each row pins the whole text, so a change of wording has to be made here too. An errno without a
// Japanese text of its own falls back to the C library's English words in brackets, and one the
// library does not know, such as 99999, to its number.
TEST(PlatformText, CommonSystemErrorsReadInJapanese) {
    const struct {
        int err;
        const char* text;
    } cases[] = {
        {ENOENT, "ファイルまたはフォルダがありません"},
        {EACCES, "アクセスが許可されていません"},
        {EPERM, "この操作は許可されていません"},
        {ENOSPC, "ディスクの空き容量が足りません"},
        {EDQUOT, "ディスクの使用量が上限に達しています"},
        {EROFS, "読み取り専用のファイルシステムです"},
        {EISDIR, "ファイルではなくフォルダです"},
        {ENOTDIR, "パスの途中がフォルダではありません"},
        {EEXIST, "同じ名前のものがすでにあります"},
        {ENOTEMPTY, "フォルダが空ではありません"},
        {EMFILE, "このプログラムが開いているファイルが多すぎます"},
        {ENFILE, "システム全体で開いているファイルが多すぎます"},
        {EIO, "入出力エラーが起きました（ディスクや媒体を確認してください）"},
        {ENAMETOOLONG, "名前が長すぎます"},
        {ELOOP, "シンボリックリンクが循環しています"},
        {EBUSY, "使用中です"},
        {EXDEV, "別のファイルシステムへは移動できません"},
        {EFBIG, "ファイルが大きすぎます"},
        {ENOMEM, "メモリが足りません"},
        {EAGAIN, "一時的に利用できません。しばらくしてからやり直してください"},
        {ECONNREFUSED, "接続を拒否されました"},
        {ETIMEDOUT, "時間切れになりました"},
        {ENOTSUP, "この操作には対応していません"},
        // Rare: the system's own words follow.
        {ENOTSOCK, "システムのエラー（Socket operation on non-socket）"},
        {EBADMSG, "システムのエラー（Bad message）"},
        {99999, "システムのエラー（errno 99999）"},
    };
    for (const auto& c : cases) EXPECT_EQ(systemErrorText(c.err), c.text) << c.err;
}

TEST(PlatformText, TheErrorsOfTheSystemAndTheStandardLibrarySayIt) {
    // Here what() already holds the finished Japanese sentence, joined from the action, the path
    // and the text for ENOSPC; the two standard exceptions below get theirs only from userMessage.
    EXPECT_EQ(
        PlatformError::fromErrno("書き込むこと", "/media/usb/a.txt", ENOSPC).what(),
        std::string("書き込むことできません: /media/usb/a.txt（ディスクの空き容量が足りません）"));
    // The English "cannot open" must not reach the user: only the path and the error code are
    // used.
    const std::filesystem::filesystem_error missing(
        "cannot open", "/home/u/a.mp3", std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(userMessage(missing),
              "ファイルを操作できません: /home/u/a.mp3（ファイルまたはフォルダがありません）");
    // This condition has the value of EAGAIN, so the reason is the same as in the table above. The
    // word "thread" is dropped, and with no path to show, the reason follows the general sentence
    // directly.
    const std::system_error thread(std::make_error_code(std::errc::resource_unavailable_try_again),
                                   "thread");
    EXPECT_EQ(userMessage(thread),
              "システムの操作に失敗しました（一時的に利用できません。しばらくしてからやり直して"
              "ください）");
}

}  // namespace
}  // namespace kotovane
