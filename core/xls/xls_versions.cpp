#include "core/xls/xls_versions.h"

#include <freexl.h>
#include <gsf/gsf-utils.h>

namespace tessaly {

std::vector<LibraryVersion> XlsLibraryVersions() {
    const std::string gsf = std::to_string(libgsf_major_version) + "." +
                            std::to_string(libgsf_minor_version) + "." +
                            std::to_string(libgsf_micro_version);
    // Neither header tells its version; the build takes it from pkg-config.
    return {
        {"FreeXL", freexl_version(), TESSALY_FREEXL_BUILT_WITH},
        {"libgsf", gsf, TESSALY_GSF_BUILT_WITH},
    };
}

} // namespace tessaly
