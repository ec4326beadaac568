// The image-traits record, the status word bits and the specification record shared by the image pipe and its transforms.
#pragma once

#include <windows.h>

namespace QVImagePipeline {

// Describes an image at the input or output of a transform (36 bytes, nine signed 32-bit fields).
struct IP_IMAGE_TRAITS {
    LONG lHorizPixels;    // pixels in one row
    LONG lBitsPerPixel;   // all components together
    LONG lComponents;     // components per pixel
    LONG lHorizDPI;       // dots per inch, 16.16 fixed point
    LONG lVertDPI;        // dots per inch, 16.16 fixed point
    LONG lNumRows;        // -1 while the height is not yet given
    LONG lNumPages;       // passed through unchanged
    LONG lPageNum;        // passed through unchanged
    LONG lUseDNLHeight;   // 1: the height comes from a DNL marker, not from the frame header
};
static_assert(sizeof(IP_IMAGE_TRAITS) == 36);
static_assert(offsetof(IP_IMAGE_TRAITS, lNumRows) == 20 && offsetof(IP_IMAGE_TRAITS, lUseDNLHeight) == 32);

// Specification record of a transform: sixteen 32-bit words whose meaning is the transform's own.
struct IP_XFORM_SPEC {
    DWORD dw[16];
};
static_assert(sizeof(IP_XFORM_SPEC) == 64);

// 16-bit status word of the pipe and of every transform operation.
typedef WORD IP_STATUS;

enum : IP_STATUS {
    IP_READY_FOR_DATA = 0x0001,
    IP_PARSED_HEADER = 0x0002,
    IP_CONSUMED_ROW = 0x0004,
    IP_PRODUCED_ROW = 0x0008,
    IP_INPUT_ERROR = 0x0010,
    IP_FATAL_ERROR = 0x0020,
    IP_NEW_INPUT_PAGE = 0x0040,
    IP_NEW_OUTPUT_PAGE = 0x0080,
    IP_DONE = 0x0200,
};

// Kinds of transform.
enum : DWORD {
    IP_XFORM_JPEG_DECODE = 7,
    IP_XFORM_CONVERT_COLOR_SPACE = 12,
};

}  // namespace QVImagePipeline
