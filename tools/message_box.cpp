#include "message_box.h"

#include <cstdio>

namespace tessaly {

namespace {
MessageBoxPresenter& Presenter() {
    static MessageBoxPresenter presenter;
    return presenter;
}
} // namespace

int ShowMessageBox(const std::string& text, const std::string& caption, int flags) {
    if (const auto& presenter = Presenter())
        return presenter(text, caption, flags);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return (flags & mb::YesNo) != 0 ? mb::IdNo : mb::IdOk;
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    MessageBoxPresenter former = std::move(Presenter());
    Presenter() = std::move(presenter);
    return former;
}

} // namespace tessaly
