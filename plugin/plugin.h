// What the units of the plug-in share: the system's interfaces, written once
// by libInit, and the operations that the vector tables of init list.
#pragma once

#include "exec.h"
#include "newlib.h"
#include "org_decoder.h"
#include "qxplayer.h"

extern ExecIFace* IExec;
extern Library* NewlibBase;
extern NewlibIFace* INewlib;

// The plug-in's block on an open handle.
struct PlayerData {
    org_decoder* decoder;
};
#if QX_AMIGA_LAYOUT
static_assert(sizeof(PlayerData) == 4, "one 32-bit pointer");
#endif

extern const PlayerInfo my_player;

// Interface "main", slots 4-12.
const PlayerInfo* QXPlug_AnnouncePlayer(Interface* self, uint32_t host_version);
int32_t QXPlug_InitPlayer(Interface* self);
int32_t QXPlug_OpenPlayer(Interface* self, const char* file_name, PlayerHandle* handle);
void QXPlug_ClosePlayer(Interface* self, PlayerHandle* handle);
uint32_t QXPlug_DecodeFramePlayer(Interface* self, PlayerHandle* handle);
void QXPlug_ExitPlayer(Interface* self);
int32_t QXPlug_TestPlayer(Interface* self, const char* file_name, const uint8_t* buffer,
                          uint32_t buffer_length, uint32_t test_kind);
uint32_t QXPlug_SeekPlayer(Interface* self, PlayerHandle* handle, uint32_t seconds);
int32_t QXPlug_DoNotify(Interface* self);

static_assert(QX_RATE == ORG_SAMPLE_RATE, "the stream's rate is the decoder's");
