// Answers the program's message boxes in tests and records each one.
#pragma once

#include "tools/message_box.h"

#include <deque>
#include <string>
#include <vector>

namespace tessaly::test {

struct ShownBox {
    std::string text;
    std::string caption;
    int flags;
};

class MessageBoxScript {
public:
    // An answer given as a hurried operator gives it: Enter, the default button.
    static constexpr int kEnter = -1;

    MessageBoxScript() {
        former_ = SetMessageBoxPresenter(
            [this](const std::string& text, const std::string& caption, int flags) {
                shown.push_back({text, caption, flags});
                if (answers.empty())
                    return EscapeAnswer(flags);
                const int answer = answers.front();
                answers.pop_front();
                return answer == kEnter ? DefaultAnswer(flags) : answer;
            });
    }
    MessageBoxScript(const MessageBoxScript&) = delete;
    MessageBoxScript& operator=(const MessageBoxScript&) = delete;
    ~MessageBoxScript() { SetMessageBoxPresenter(std::move(former_)); }

    std::vector<ShownBox> shown;
    std::deque<int> answers; // answered in order; then OK, No or Cancel

private:
    MessageBoxPresenter former_;
};

} // namespace tessaly::test
