/* Quillon2: driver for the serial infrared transceiver.
 *
 * A plain shared library with C exports. Channel changers load it by file
 * name ("Quillon2.so", staged and installed in the "tv/tuning/" folder under
 * the install root) and bind the functions below by name; the Ir...Fn types
 * are the pointer types to bind them to. The records keep their fields in this
 * order; their size and offsets follow the build's pointer width, so callers
 * use these declarations, never raw byte offsets.
 *
 * Serial ports: port n (COMn) is the device named by the environment variable
 * SOLVAN_COM<n> when it is set (for example SOLVAN_COM3=/dev/ttyUSB0), else
 * /dev/ttyS<n-1>. Port numbers below 1 name no device.
 *
 * Records handed out by the library stay valid while it is loaded; the library
 * frees them when it is unloaded, and callers never free them.
 */
#ifndef SOLVAN_DRIVERS_IR_QUILLON2_H
#define SOLVAN_DRIVERS_IR_QUILLON2_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QUILLON2_FILE_NAME "Quillon2.so"
#define QUILLON2_PORT_ENV_PREFIX "SOLVAN_COM"

/* Longest command name and signal text a learned-remote file holds. */
#define QUILLON2_MAX_NAME_LENGTH 255
#define QUILLON2_MAX_SIGNAL_LENGTH 2047

/* A learned signal. A signal read from a file has only its text set. */
typedef struct IrSignal {
  int32_t flags;    /* 0 */
  int32_t length;   /* number of characters of text */
  int32_t spare;    /* not set by the library */
  char* text;       /* zero-terminated signal text as the transceiver reports it */
  int32_t reserved; /* 0 */
} IrSignal;

/* A named command. "next" chains the commands of a loaded file backwards
 * (null for the first one and for a learned command). */
typedef struct IrCommand {
  char* name;
  IrSignal* signal;
  struct IrCommand* next;
} IrCommand;

/* The handle LoadRemotes returns; only "last" is set: the command read last,
 * whose "next" pointers walk back to the first. */
typedef struct IrRemote {
  int32_t unused0;
  int32_t unused1;
  int32_t unused2;
  IrCommand* last;
  int32_t unused4;
} IrRemote;

#if defined(__GNUC__)
#define QUILLON2_EXPORT __attribute__((visibility("default")))
#else
#define QUILLON2_EXPORT
#endif

/* Opens the port and checks that the transceiver answers. */
QUILLON2_EXPORT bool OpenDevice(int32_t port);
/* Closes the port when it is open; always true. */
QUILLON2_EXPORT bool CloseDevice(void);
QUILLON2_EXPORT void InitDevice(void);
QUILLON2_EXPORT const char* DeviceName(void);
QUILLON2_EXPORT const char* DeviceVersion(void);
/* Replaces the command table with the file's commands; null when the file
 * cannot be opened or is not a well-formed learned-remote file (the table
 * then stays as it was). */
QUILLON2_EXPORT IrRemote* LoadRemotes(const char* path);
/* Writes the command table to the file: 0 on success, non-zero when the file
 * cannot be written or a command cannot be stored (the old file then stays). */
QUILLON2_EXPORT int32_t SaveRemotes(IrRemote* remote, const char* path);
QUILLON2_EXPORT void FreeRemotes(void* any);
QUILLON2_EXPORT int32_t CreateRemote(void* any);
QUILLON2_EXPORT void AddRemote(intptr_t remote);
/* Appends a command to the command table; the caller keeps a command it
 * allocated itself alive while the library is loaded. */
QUILLON2_EXPORT void AddCommand(IrCommand* command);
/* Learns one signal; null on failure. The command is not added to the table. */
QUILLON2_EXPORT IrCommand* RecordCommand(const char* name);
/* Sends the signal of the first command of that name; "extra" is ignored. */
QUILLON2_EXPORT void PlayCommand(IrRemote* remote, const char* name, int32_t extra);
QUILLON2_EXPORT int32_t FindBitRate(void* any);
QUILLON2_EXPORT int32_t FindCarrierFrequency(void* any);
QUILLON2_EXPORT bool NeedBitrate(void* any);
QUILLON2_EXPORT bool NeedCarrierFrequency(void* any);

typedef bool (*IrOpenDeviceFn)(int32_t port);
typedef bool (*IrCloseDeviceFn)(void);
typedef void (*IrInitDeviceFn)(void);
typedef const char* (*IrDeviceNameFn)(void);
typedef const char* (*IrDeviceVersionFn)(void);
typedef IrRemote* (*IrLoadRemotesFn)(const char* path);
typedef int32_t (*IrSaveRemotesFn)(IrRemote* remote, const char* path);
typedef void (*IrFreeRemotesFn)(void* any);
typedef int32_t (*IrCreateRemoteFn)(void* any);
typedef void (*IrAddRemoteFn)(intptr_t remote);
typedef void (*IrAddCommandFn)(IrCommand* command);
typedef IrCommand* (*IrRecordCommandFn)(const char* name);
typedef void (*IrPlayCommandFn)(IrRemote* remote, const char* name, int32_t extra);
typedef int32_t (*IrFindBitRateFn)(void* any);
typedef int32_t (*IrFindCarrierFrequencyFn)(void* any);
typedef bool (*IrNeedBitrateFn)(void* any);
typedef bool (*IrNeedCarrierFrequencyFn)(void* any);

#ifdef __cplusplus
}
#endif

#endif
