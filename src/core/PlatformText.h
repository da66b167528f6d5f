// The reasons the platform gives, in Japanese: a system call's errno and a network
// transfer's failure. The common causes have their own wording; a rare one says it is a
// system (or network) error with the library's English text in parentheses. Pure;
// callable from any thread (the English text is looked up without shared state).
#pragma once

#include <string>
#include <string_view>

namespace kotovane {

// "ファイルまたはフォルダがありません" for ENOENT, "ディスクの空き容量が足りません" for
// ENOSPC, …; "システムのエラー（<strerror>）" for the rest.
std::string systemErrorText(int err);

// What went wrong in a transfer, as the download library's codes are grouped.
enum class NetworkFailure {
    resolveHost,   // the server's name is not known
    resolveProxy,  // the proxy's name is not known
    connect,       // refused, or no route
    timeout,       // no answer in time
    tls,           // the secure connection could not be set up
    certificate,   // the server's certificate is not trusted
    http,          // the server answered with an error status
    tooManyRedirects,
    send,         // the connection broke while sending
    receive,      // the connection broke while receiving
    partial,      // fewer bytes than announced
    unsupported,  // the address's protocol is not supported
    badAddress,   // the address is malformed
    other,
};

// The failure in words: "サーバー名を解決できません", "接続できません",
// "サーバーがエラーを返しました（HTTP 404 見つかりません）", …. httpStatus is used for
// `http`; libraryText (the library's own English text) follows in parentheses for
// `other`.
std::string networkFailureText(NetworkFailure failure, long httpStatus = 0,
                               std::string_view libraryText = {});

}  // namespace kotovane
