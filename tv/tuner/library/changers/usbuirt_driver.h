/* The USB-UIRT driver library's functions as the changer binds them. */
#ifndef SOLVAN_TV_CHANGERS_USBUIRT_DRIVER_H
#define SOLVAN_TV_CHANGERS_USBUIRT_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USBUIRT_FILE_NAME "uuirtdrv.so"
/* The code format of Pronto hexadecimal text. */
#define USBUIRT_PRONTO_FORMAT 0x10

/* Null means the device could not be opened. */
typedef void* UUIRTHandle;
typedef UUIRTHandle (*UUIRTOpenFn)(void);
typedef int32_t (*UUIRTCloseFn)(UUIRTHandle handle);
typedef int32_t (*UUIRTTransmitIRFn)(UUIRTHandle handle, const char* code, int32_t code_format,
                                     int32_t repeat_count, int32_t inactivity_wait_ms, void* event,
                                     void* reserved0, void* reserved1);

#ifdef __cplusplus
}
#endif

#endif
