// The still-image USB class driver (usbscan): its device control codes and the records they
// answer with. A usbscan device is opened by its symbolic link ("\\.\usbscan0") with CreateFileW
// and asked through DeviceIoControl (platform/usbscan.h has the test device's side).
#pragma once

#include "win/types.h"

#define IOCTL_WAIT_ON_DEVICE_EVENT 0x80002008u    // completes with the bytes of one interrupt packet
#define IOCTL_GET_CHANNEL_ALIGN_RQST 0x80002014u  // CHANNEL_INFO
#define IOCTL_GET_PIPE_CONFIGURATION 0x80002028u  // USBSCAN_PIPE_CONFIGURATION

#define MAX_NUM_PIPES 8

typedef enum _RAW_PIPE_TYPE : int32_t {
    USBSCAN_PIPE_CONTROL = 0,
    USBSCAN_PIPE_ISOCHRONOUS = 1,
    USBSCAN_PIPE_BULK = 2,
    USBSCAN_PIPE_INTERRUPT = 3,
} RAW_PIPE_TYPE;

typedef struct _USBSCAN_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;  // bit 7 set for IN; the low 4 bits are the endpoint number
    UCHAR Interval;         // polling interval in milliseconds
    RAW_PIPE_TYPE PipeType;
} USBSCAN_PIPE_INFORMATION, *PUSBSCAN_PIPE_INFORMATION;

typedef struct _USBSCAN_PIPE_CONFIGURATION {
    ULONG NumberOfPipes;
    USBSCAN_PIPE_INFORMATION PipeInfo[MAX_NUM_PIPES];
} USBSCAN_PIPE_CONFIGURATION, *PUSBSCAN_PIPE_CONFIGURATION;

typedef struct _CHANNEL_INFO {
    ULONG EventChannelSize;     // the interrupt channel's packet size
    ULONG uReadDataAlignment;   // the bulk IN pipe's packet size
    ULONG uWriteDataAlignment;  // the bulk OUT pipe's packet size
} CHANNEL_INFO, *PCHANNEL_INFO;

static_assert(sizeof(USBSCAN_PIPE_INFORMATION) == 8, "usbscan pipe entry");
static_assert(sizeof(USBSCAN_PIPE_CONFIGURATION) == 68, "usbscan pipe configuration");
static_assert(sizeof(CHANNEL_INFO) == 12, "usbscan channel information");
