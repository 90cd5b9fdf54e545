// Answers the program's file dialogs in tests from a list of choices and
// records every dialog shown, as it looked when it was opened.
#pragma once

#include "app/file_dialog.h"

#include <deque>
#include <string>
#include <vector>

namespace tessaly::test {

class FileDialogScript {
public:
    FileDialogScript() {
        former_ = SetFileDialogRunner([this](TFileDialog& dialog) {
            dialogs.push_back(dialog);
            if (choices.empty())
                return false; // cancelled
            dialog.FileName = choices.front();
            choices.pop_front();
            return true;
        });
    }
    FileDialogScript(const FileDialogScript&) = delete;
    FileDialogScript& operator=(const FileDialogScript&) = delete;
    ~FileDialogScript() { SetFileDialogRunner(std::move(former_)); }

    std::deque<std::string> choices; // chosen in order; then every dialog is cancelled
    std::vector<TFileDialog> dialogs;

private:
    FileDialogRunner former_;
};

} // namespace tessaly::test
