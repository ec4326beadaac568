// The USB printing class's device control codes, answered by a USB print channel
// (platform/usbchannel.h).
#pragma once

#include "win/types.h"

// The device's IEEE 1284 device ID: its two-byte big-endian length, then the text.
#define IOCTL_USBPRINT_GET_1284_ID 0x00220034u
