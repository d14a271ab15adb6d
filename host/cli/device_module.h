// The sound device output lives in a module of its own beside qxhost
// (QX_DEVICE_MODULE_FILE), loaded only when a song is played on the device,
// so that rendering to a file or to stdout loads no audio or display
// library. This is the one entry point the program looks up in it.
#pragma once

#include "output.h"

#include <string>

namespace qxcli {

constexpr const char* QX_DEVICE_MODULE_FILE = "qxhost-device.so";
constexpr const char* QX_DEVICE_OPEN_SYMBOL = "qxhost_device_open";

// Opens the default sound device for 44,100 Hz 16-bit stereo. `stopped`
// tells the output to stop waiting while it plays out its queue. Null, with
// the reason in `error`, when there is no device.
using DeviceOpen = Output* (*)(std::string& error, int (*stopped)());

} // namespace qxcli
