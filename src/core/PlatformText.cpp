/*
 * Maps error numbers and transfer failures to Japanese phrases that callers can put inside a
 * longer message. Each public function tries fixed wording first and falls back to a general
 * phrase that keeps the number or the English text, so an unusual failure can still be identified.
 * The two lookup helpers signal "no wording" with a null pointer, which their callers must test
 * before building a string.
 */
#include "core/PlatformText.h"

#include <cerrno>
#include <cstring>

namespace kotovane {

namespace {

// Returns string literals, which live as long as the program, so nobody frees them. A new case
// needs an errno value distinct from the others: two names for one number, as EAGAIN and
// EWOULDBLOCK are on Linux, would not compile as separate labels.
const char* systemReason(int err) {
    switch (err) {
        case ENOENT:
            return "ファイルまたはフォルダがありません";
        case EACCES:
            return "アクセスが許可されていません";
        case EPERM:
            return "この操作は許可されていません";
        case ENOSPC:
            return "ディスクの空き容量が足りません";
        case EDQUOT:
            return "ディスクの使用量が上限に達しています";
        case EROFS:
            return "読み取り専用のファイルシステムです";
        case EISDIR:
            return "ファイルではなくフォルダです";
        case ENOTDIR:
            return "パスの途中がフォルダではありません";
        case EEXIST:
            return "同じ名前のものがすでにあります";
        case ENOTEMPTY:
            return "フォルダが空ではありません";
        case EMFILE:
            return "このプログラムが開いているファイルが多すぎます";
        case ENFILE:
            return "システム全体で開いているファイルが多すぎます";
        case EIO:
            return "入出力エラーが起きました（ディスクや媒体を確認してください）";
        case ENAMETOOLONG:
            return "名前が長すぎます";
        case ELOOP:
            return "シンボリックリンクが循環しています";
        case EBUSY:
            return "使用中です";
        case ETXTBSY:
            return "実行中のファイルです";
        case EXDEV:
            return "別のファイルシステムへは移動できません";
        case EFBIG:
            return "ファイルが大きすぎます";
        case ENOMEM:
            return "メモリが足りません";
        case EAGAIN:
            return "一時的に利用できません。しばらくしてからやり直してください";
        case EINTR:
            return "処理が割り込まれました";
        case EINVAL:
            return "無効な引数です";
        case ENODEV:
        case ENXIO:
            return "デバイスがありません";
        case EPIPE:
            return "相手側が接続を閉じました";
        case ECONNREFUSED:
            return "接続を拒否されました";
        case ECONNRESET:
            return "接続がリセットされました";
        case ETIMEDOUT:
            return "時間切れになりました";
        case ENETUNREACH:
            return "ネットワークに到達できません";
        case EHOSTUNREACH:
            return "ホストに到達できません";
        case ENOTSUP:
            return "この操作には対応していません";
        case ENOEXEC:
            return "実行できる形式ではありません";
        case ESTALE:
            return "ネットワーク上のファイルが無効になりました";
        case ENOLCK:
            return "ロックを取得できません";
        default:
            return nullptr;
    }
}

// Covers selected statuses only. For the others the caller still shows the number, so null here
// loses no information.
const char* httpReason(long status) {
    switch (status) {
        case 400:
            return "要求が正しくありません";
        case 401:
            return "認証が必要です";
        case 403:
            return "アクセスが拒否されました";
        case 404:
        case 410:
            return "見つかりません";
        case 416:
            return "範囲が正しくありません";
        case 429:
            return "要求が多すぎます。しばらくしてからやり直してください";
        case 500:
            return "サーバー内部のエラー";
        case 502:
        case 504:
            return "ゲートウェイのエラー";
        case 503:
            return "サービスが一時的に利用できません";
        default:
            return nullptr;
    }
}

}  // namespace

std::string systemErrorText(int err) {
    if (const char* reason = systemReason(err)) return reason;
    // strerrordesc_np reads a constant table: no buffer, no locale, no shared state.
    const char* english = ::strerrordesc_np(err);
    // A number unknown to the C library gives null, and the number itself is shown: 99999 becomes
    // "システムのエラー（errno 99999）".
    return std::string("システムのエラー（") +
           (english ? english : "errno " + std::to_string(err)) + "）";
}

std::string networkFailureText(NetworkFailure failure, long httpStatus,
                               std::string_view libraryText) {
    // There is no default label, so a compiler that checks enum switches can point out an
    // enumerator added without wording. Named failures return from inside the switch and ignore
    // libraryText.
    switch (failure) {
        case NetworkFailure::resolveHost:
            return "サーバー名を解決できません（ネットワークの接続を確認してください）";
        case NetworkFailure::resolveProxy:
            return "プロキシのサーバー名を解決できません";
        case NetworkFailure::connect:
            return "サーバーに接続できません";
        case NetworkFailure::timeout:
            return "サーバーからの応答がありません（時間切れ）";
        case NetworkFailure::tls:
            return "安全な接続（TLS）を確立できません";
        case NetworkFailure::certificate:
            return "サーバーの証明書を確認できません";
        // The braces give text a scope of its own; without them the later case labels would jump
        // past its initialisation, which C++ forbids. The caller has to supply httpStatus here, as
        // the default would print "HTTP 0".
        case NetworkFailure::http: {
            std::string text = "サーバーがエラーを返しました（HTTP " + std::to_string(httpStatus);
            if (const char* reason = httpReason(httpStatus)) {
                text += " ";
                text += reason;
            } else if (httpStatus >= 500) {
                text += " サーバー側のエラー";
            }
            return text + "）";
        }
        case NetworkFailure::tooManyRedirects:
            return "転送先の案内が多すぎます";
        case NetworkFailure::send:
            return "送信中に接続が切れました";
        case NetworkFailure::receive:
            return "受信中に接続が切れました";
        case NetworkFailure::partial:
            return "データが途中までしか届きませんでした";
        case NetworkFailure::unsupported:
            return "このアドレスの形式には対応していません";
        case NetworkFailure::badAddress:
            return "アドレスが正しくありません";
        case NetworkFailure::other:
            break;
    }
    // Reached for `other`. An empty libraryText is tested first so that the message does not end
    // in empty parentheses.
    return libraryText.empty() ? std::string("ネットワークのエラー")
                               : "ネットワークのエラー（" + std::string(libraryText) + "）";
}

}  // namespace kotovane
