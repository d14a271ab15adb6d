// The player host's side of a player plug-in: the descriptor a plug-in
// announces, the host's per-stream record, and interface "main" with the nine
// player operations in slots 4-12. On 32-bit big-endian PowerPC the records
// have the host's byte layout; elsewhere the same fields in the same order,
// naturally aligned.
#pragma once

#include "exec.h"

#include <cstdint>

constexpr const char* QX_MAIN_INTERFACE = "main";
constexpr const char* QX_MANAGER_INTERFACE = "__library";
constexpr uint32_t QX_INTERFACE_VERSION = 1;

// The stream a handle carries: opened in the one mode served, then pulled in
// frames of 882 interleaved stereo samples of signed 16 bits at 44,100 Hz.
constexpr uint32_t QX_OPEN_MODE_PLAY = 1;
constexpr uint32_t QX_FRAME_SAMPLES = 882;
constexpr uint32_t QX_RATE = 44100;
constexpr uint32_t QX_CHANNELS = 2;
constexpr uint32_t QX_BYTES_PER_SAMPLE = 4; // one stereo sample

// The test kinds a host passes to TestPlayer: kinds up to QX_TEST_BY_NAME
// ask about the file's name, the kinds above it about its first bytes.
constexpr uint32_t QX_TEST_BY_NAME = 5;
constexpr uint32_t QX_TEST_BY_CONTENT = QX_TEST_BY_NAME + 1;

constexpr std::size_t PLAYER_INFO_TEXT = 127;
constexpr std::size_t PLAYER_INFO_EXTENSION = 19;
constexpr std::size_t PLAYER_HANDLE_TEXT = 255;

struct PlayerInfo {
    char name[PLAYER_INFO_TEXT];
    char author[PLAYER_INFO_TEXT];
    char description[PLAYER_INFO_TEXT];
    char extension[PLAYER_INFO_EXTENSION];
    const char* pattern;
    uint32_t info_value_1;
    uint32_t info_value_2;
    uint32_t info_value_3;
    uint32_t info_value_4;
    uint32_t info_value_5;
};

// The plug-in's private block; only the plug-in looks inside.
struct PlayerData;

// Only the fields the plug-in touches are named; the host_* bytes are the
// host's alone.
struct PlayerHandle {
    uint8_t host_head[20];
    uint32_t open_mode;
    char text_1[PLAYER_HANDLE_TEXT];
    char text_2[PLAYER_HANDLE_TEXT];
    char text_3[PLAYER_HANDLE_TEXT];
    char text_4[PLAYER_HANDLE_TEXT];
    char text_5[PLAYER_HANDLE_TEXT];
    uint8_t host_gap_1;
    PlayerData* player_data;
    uint32_t stream_value_1;
    uint32_t frequency;
    uint32_t stream_value_2;
    uint32_t host_gap_2;
    uint32_t duration_ms;
    uint32_t stream_value_3;
    uint32_t host_gap_3[2];
    int16_t* pcm_buffer;
    int16_t* pcm_right;
    uint32_t stream_value_4;
    uint32_t stream_value_5;
    uint32_t stream_value_6;
    uint16_t stream_value_7;
    uint16_t host_tail;
};

// Interface "main".
struct QXPlayerIFace {
    InterfaceData Data;
    ObtainFn Obtain;
    ReleaseFn Release;
    InterfaceSlot Expunge;
    InterfaceSlot Clone;
    const PlayerInfo* (*AnnouncePlayer)(Interface* self, uint32_t host_version);
    int32_t (*InitPlayer)(Interface* self);
    int32_t (*OpenPlayer)(Interface* self, const char* file_name, PlayerHandle* handle);
    void (*ClosePlayer)(Interface* self, PlayerHandle* handle);
    uint32_t (*DecodeFramePlayer)(Interface* self, PlayerHandle* handle);
    void (*ExitPlayer)(Interface* self);
    int32_t (*TestPlayer)(Interface* self, const char* file_name, const uint8_t* buffer,
                          uint32_t buffer_length, uint32_t test_kind);
    uint32_t (*SeekPlayer)(Interface* self, PlayerHandle* handle, uint32_t seconds);
    int32_t (*DoNotify)(Interface* self);
};

static_assert(offsetof(QXPlayerIFace, AnnouncePlayer) ==
              sizeof(InterfaceData) + 4 * sizeof(InterfaceSlot));
static_assert(offsetof(QXPlayerIFace, DoNotify) ==
              sizeof(InterfaceData) + 12 * sizeof(InterfaceSlot));

#if QX_AMIGA_LAYOUT
static_assert(sizeof(PlayerInfo) == 424);
static_assert(offsetof(PlayerInfo, author) == 127);
static_assert(offsetof(PlayerInfo, description) == 254);
static_assert(offsetof(PlayerInfo, extension) == 381);
static_assert(offsetof(PlayerInfo, pattern) == 400);
static_assert(offsetof(PlayerInfo, info_value_1) == 404);
static_assert(offsetof(PlayerInfo, info_value_2) == 408);
static_assert(offsetof(PlayerInfo, info_value_3) == 412);
static_assert(offsetof(PlayerInfo, info_value_4) == 416);
static_assert(offsetof(PlayerInfo, info_value_5) == 420);

static_assert(offsetof(PlayerHandle, open_mode) == 20);
static_assert(offsetof(PlayerHandle, text_1) == 24);
static_assert(offsetof(PlayerHandle, text_2) == 279);
static_assert(offsetof(PlayerHandle, text_3) == 534);
static_assert(offsetof(PlayerHandle, text_4) == 789);
static_assert(offsetof(PlayerHandle, text_5) == 1044);
static_assert(offsetof(PlayerHandle, host_gap_1) == 1299);
static_assert(offsetof(PlayerHandle, player_data) == 1300);
static_assert(offsetof(PlayerHandle, stream_value_1) == 1304);
static_assert(offsetof(PlayerHandle, frequency) == 1308);
static_assert(offsetof(PlayerHandle, stream_value_2) == 1312);
static_assert(offsetof(PlayerHandle, host_gap_2) == 1316);
static_assert(offsetof(PlayerHandle, duration_ms) == 1320);
static_assert(offsetof(PlayerHandle, stream_value_3) == 1324);
static_assert(offsetof(PlayerHandle, host_gap_3) == 1328);
static_assert(offsetof(PlayerHandle, pcm_buffer) == 1336);
static_assert(offsetof(PlayerHandle, pcm_right) == 1340);
static_assert(offsetof(PlayerHandle, stream_value_4) == 1344);
static_assert(offsetof(PlayerHandle, stream_value_5) == 1348);
static_assert(offsetof(PlayerHandle, stream_value_6) == 1352);
static_assert(offsetof(PlayerHandle, stream_value_7) == 1356);
static_assert(sizeof(PlayerHandle) == 1360);
#else
// Elsewhere: the same order, each field on its natural boundary, nothing
// packed in between.
static_assert(offsetof(PlayerInfo, pattern) == 400);
static_assert(offsetof(PlayerInfo, info_value_1) == 400 + sizeof(void*));
static_assert(offsetof(PlayerInfo, info_value_5) == offsetof(PlayerInfo, info_value_1) + 16);
static_assert(offsetof(PlayerHandle, text_1) == 24);
static_assert(offsetof(PlayerHandle, host_gap_1) == 1299);
static_assert(offsetof(PlayerHandle, player_data) % alignof(void*) == 0);
static_assert(offsetof(PlayerHandle, player_data) < offsetof(PlayerHandle, stream_value_1));
static_assert(offsetof(PlayerHandle, duration_ms) == offsetof(PlayerHandle, stream_value_1) + 16);
static_assert(offsetof(PlayerHandle, pcm_buffer) % alignof(void*) == 0);
static_assert(offsetof(PlayerHandle, pcm_right) ==
              offsetof(PlayerHandle, pcm_buffer) + sizeof(void*));
static_assert(offsetof(PlayerHandle, stream_value_7) ==
              offsetof(PlayerHandle, stream_value_4) + 12);
#endif
