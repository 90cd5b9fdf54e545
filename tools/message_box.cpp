/*
 * Keeps the presenter, witness and stop flag as function-local statics and routes every box
 * through ShowMessageBox. The witness hears of the box first. The presenter then answers unless
 * asking has stopped; otherwise the text goes to standard error with the escape answer. The Set
 * functions swap a callback and return the former one.
 */
#include "tools/message_box.h"

#include <cstdio>

namespace tessaly {

namespace {
MessageBoxPresenter& Presenter() {
    static MessageBoxPresenter presenter;
    return presenter;
}

MessageBoxWitness& Witness() {
    static MessageBoxWitness witness;
    return witness;
}

bool& Stopped() {
    static bool stopped = false;
    return stopped;
}

} // namespace

void StopAsking() {
    Stopped() = true;
}

void ResumeAsking() {
    Stopped() = false;
}

bool AskingStopped() {
    return Stopped();
}

int ShowMessageBox(const std::string& text, const std::string& caption, int flags) {
    if (const auto& witness = Witness())
        witness(text, caption);
    if (const auto& presenter = Presenter(); presenter && !AskingStopped())
        return presenter(text, caption, flags);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    // For example, flags 4 | 256 (YesNo with DefButton2) give ButtonsOf 4 and so IdNo, 7.
    return EscapeAnswer(flags);
}

int EscapeAnswer(int flags) {
    switch (ButtonsOf(flags)) {
    case mb::YesNo:
        return mb::IdNo;
    case mb::YesNoCancel:
        return mb::IdCancel;
    default:
        return mb::IdOk;
    }
}

int DefaultAnswer(int flags) {
    // DefButton2 only matters for questions; an OK box answers IdOk either way.
    const bool second = (flags & mb::DefButton2) != 0;
    switch (ButtonsOf(flags)) {
    case mb::YesNo:
    case mb::YesNoCancel:
        return second ? mb::IdNo : mb::IdYes;
    default:
        return mb::IdOk;
    }
}

MessageBoxWitness SetMessageBoxWitness(MessageBoxWitness witness) {
    MessageBoxWitness former = std::move(Witness());
    Witness() = std::move(witness);
    return former;
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    MessageBoxPresenter former = std::move(Presenter());
    Presenter() = std::move(presenter);
    return former;
}

} // namespace tessaly
