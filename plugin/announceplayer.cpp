// The descriptor handed to the host, which answers only hosts newer than the
// threshold: older ones do not know this record.
#include "plugin.h"

namespace {
constexpr uint32_t QX_OLDEST_UNSERVED_HOST = 7599;
constexpr const char* QX_PATTERN = "#?.org";
} // namespace

const PlayerInfo my_player = {
    "Organya", "Quillmark Sorben", "Organya Player", ".org", QX_PATTERN, 0, 0, 260, 10200, 10100,
};

const PlayerInfo* QXPlug_AnnouncePlayer(Interface*, uint32_t host_version) {
    return host_version > QX_OLDEST_UNSERVED_HOST ? &my_player : nullptr;
}
