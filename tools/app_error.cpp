/*
 * Routes an exception caught at the top of an event handler to a replaceable presenter kept in a
 * function-local static, and falls back to standard error when no presenter is set; a SilentAbort
 * shows nothing.
 */
#include "tools/app_error.h"

#include <cstdio>

namespace tessaly {

namespace {
ErrorPresenter& Presenter() {
    static ErrorPresenter presenter;
    return presenter;
}
} // namespace

void ShowApplicationError(std::exception_ptr error) {
    std::string text;
    try {
        std::rethrow_exception(std::move(error));
    } catch (const SilentAbort&) {
        return;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "Unknown error";
    }
    // An empty std::function tests false here, so SetErrorPresenter with an empty presenter brings
    // back the standard error output.
    if (const auto& presenter = Presenter())
        presenter(text);
    else
        std::fprintf(stderr, "Error: %s\n", text.c_str());
}

ErrorPresenter SetErrorPresenter(ErrorPresenter presenter) {
    // The former presenter is moved out before the new one is stored, so the caller gets it back
    // whole and can restore it later.
    ErrorPresenter former = std::move(Presenter());
    Presenter() = std::move(presenter);
    return former;
}

} // namespace tessaly
