// Joins the concrete reference-counted classes to CDisposable.
#pragma once

#include "foundation/utils/Disposable.h"

// The class identification that every concrete class of this system gives.
#define QV_DISPOSABLE_TYPE_NAME "<GetTypeName(): class identification disabled, refer to IDisposableImpl.h>"

// The base of every concrete reference-counted class (same thread rules as CDisposable).
class IDisposableImpl : public QVUtils::CDisposable {
public:
    IDisposableImpl() = default;
    ~IDisposableImpl() override = default;
    const char* GetTypeName() const override { return nullptr; }
};

// In the body of a concrete class that derives from its interfaces and from IDisposableImpl:
// forwards the six IDisposable operations to the CDisposable part and gives the class
// identification text.
#define QV_IMPLEMENT_IDISPOSABLE                                                               \
    ULONG Dispose() override { return DisposeImpl(); }                                         \
    ULONG DisposeAlt() override { return DisposeImpl(); }                                      \
    ULONG AddRef() override { return AddRefImpl(); }                                           \
    ULONG AddRefAlt() override { return AddRefImpl(); }                                        \
    void SetNoAutoDelete(bool noAutoDelete) override {                                         \
        QVUtils::CDisposable::SetNoAutoDelete(noAutoDelete);                                   \
    }                                                                                          \
    bool GetNoAutoDelete() override { return QVUtils::CDisposable::GetNoAutoDelete(); }        \
    const char* GetTypeName() const override { return QV_DISPOSABLE_TYPE_NAME; }
