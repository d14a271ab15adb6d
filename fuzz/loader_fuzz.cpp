// The host's image loader on arbitrary bytes, as a library file it is asked
// to load: the header checks, the segments' mapping, the relocations, the
// resident record's scan and the checks of what the record leads to. None of
// the image's code runs (its init and constructors are the library's own
// business once it passes). Every refusal gives a reason, and nothing stays
// mapped after an unload.
#include "image.h"
#include "loader.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    qxhost::Image image;
    std::string error;
    if (qxhost::load_image(data, size, image, error)) {
        if (const Resident* resident = qxhost::find_resident(image)) {
            if (!qxhost::check_resident(image, resident, error) && error.empty()) std::abort();
        }
        qxhost::unload_image(image);
    } else if (error.empty()) {
        std::abort();
    }
    if (qxhost::loaded_images() != 0) std::abort();
    return 0;
}
