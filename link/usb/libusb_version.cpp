#include "link/usb/libusb_version.h"

#include <libusb.h>

namespace tessaly::usb {

LibraryVersion LibusbVersion() {
    const libusb_version* v = libusb_get_version();
    // The header tells only its interface number; the build takes the
    // version from pkg-config.
    return {"libusb",
            std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
                std::to_string(v->micro),
            TESSALY_LIBUSB_BUILT_WITH};
}

} // namespace tessaly::usb
