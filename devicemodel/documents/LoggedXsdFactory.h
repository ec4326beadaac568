// CLoggedXsdFactory: a document factory whose scope loggers write to a fixed module and to the
// log object of the factory's own source file; QV_FACTORY_SCOPE opens such a scope logger.
#pragma once

#include "devicemodel/documents/XsdFactory.h"
#include "devicemodel/service/DeviceModelLog.h"

namespace QVDeviceModel {

template <class T, QVLogging::CLogModule* (*Module)(), LogSource Source>
class CLoggedXsdFactory : public CXsdFactoryBase<T> {
public:
    using CXsdFactoryBase<T>::CXsdFactoryBase;

protected:
    QVLogging::CLogModule* LogModule() const override { return Module(); }
    QVLogging::CLogSourceFile* LogSourceFile() const override { return QVDeviceModel::LogSourceFile(Source); }
};

}  // namespace QVDeviceModel

// The scope logger `log` of a factory's function, named "QVDeviceModel::<cls>::<fn>".
#define QV_FACTORY_SCOPE(cls, fn) \
    QVLogging::CLogFunction log(LogModule(), LogSourceFile(), u"QVDeviceModel::" #cls "::" #fn, __LINE__)
