// How the job controller puts the runner's status into the words the front ends show
// (RunProgress::status, JobChange::status), so that the runner writes no text of the
// user interface. Pure; callable from any thread. Included by the controller's sources
// only: the front ends see the words, not the runner's values.
#pragma once

#include <string>

#include "runner/RunReports.h"
#include "transcript/Clock.h"

namespace kotovane {

// What a run is doing, in words:
//   preparing    "音声認識を準備中", or "音声認識モデルを準備中（初回はダウンロード）"
//                when the engine may download its model first;
//   engine       the engine's own text;
//   recognizing  "HH:MM:SS 〜 HH:MM:SS を文字起こし中" of one window, or
//                "3 区間を同時に文字起こし中（00:05:00 〜 00:20:00）" of several;
//   saved        "途中結果を保存済み".
inline std::string runStatusText(const RunStatus& status) {
    switch (status.kind) {
        case RunStatus::Kind::preparing:
            return status.downloads ? "音声認識モデルを準備中（初回はダウンロード）"
                                    : "音声認識を準備中";
        case RunStatus::Kind::engine:
            return status.engineText;
        case RunStatus::Kind::recognizing: {
            std::string range;
            appendClockString(range, status.from);
            range += " \u301C ";
            appendClockString(range, status.to);
            if (status.count > 1) {
                return std::to_string(status.count) + " 区間を同時に文字起こし中（" + range + "）";
            }
            return range + " を文字起こし中";
        }
        case RunStatus::Kind::saved:
            return "途中結果を保存済み";
    }
    return {};
}

}  // namespace kotovane
