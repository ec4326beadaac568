// The log module "FaxImageUtils" that the image pipe and its transforms write to.
#include "scanner/imagepipe/ImagePipeLog.h"

namespace QVImagePipeline {

QVLogging::CLogModule* FaxImageUtilsLogModule() {
    static QVLogging::CLogModule s_module(u"FaxImageUtils", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

}  // namespace QVImagePipeline
