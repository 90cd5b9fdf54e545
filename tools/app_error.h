// Errors that leave an event handler end here instead of in the event loop:
// the application's error display shows them and the program goes on. An
// error that was already dealt with where it arose (SilentAbort) shows nothing.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace tessaly {

class SilentAbort : public std::runtime_error {
public:
    explicit SilentAbort(const std::string& what) : std::runtime_error(what) {}
};

using ErrorPresenter = std::function<void(const std::string& text)>;

// Shows the error in flight (call from a catch block); SilentAbort is ignored.
void ShowApplicationError(std::exception_ptr error);

// Replaces the display (standard error without one); returns the former.
ErrorPresenter SetErrorPresenter(ErrorPresenter presenter);

} // namespace tessaly
