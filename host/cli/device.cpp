// Opens the sound device through the module beside the program
// (device_module.h), loaded on first use and kept for the process.
#include "device_module.h"

#include "system.h"
#include "terminal.h"

#include <dlfcn.h>

namespace qxcli {

namespace {

DeviceOpen load_device_module(std::string& error) {
    std::string path = qxplatform::progdir() + "/" + QX_DEVICE_MODULE_FILE;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        error = std::string("no sound device (") + ::dlerror() +
                "); render to a file instead with -o FILE";
        return nullptr;
    }
    auto open = reinterpret_cast<DeviceOpen>(::dlsym(module, QX_DEVICE_OPEN_SYMBOL));
    if (!open) error = "no sound device (" + path + " has no " + QX_DEVICE_OPEN_SYMBOL + ")";
    return open;
}

} // namespace

std::unique_ptr<Output> open_device_output(std::string& error) {
    static DeviceOpen open = nullptr;
    if (!open) open = load_device_module(error);
    if (!open) return nullptr;
    return std::unique_ptr<Output>(open(error, stop_signal));
}

} // namespace qxcli
