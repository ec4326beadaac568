// CComPtr: the smart pointer of ATL for COM interfaces (the subset used).
//
// Thread rules of the raw pointer it holds; one CComPtr is used by one thread at a time.
#pragma once

#include "win/objbase.h"

#include <memory>
#include <utility>

template <class T>
class CComPtr {
public:
    CComPtr() noexcept : p(nullptr) {}
    CComPtr(T* raw) noexcept : p(raw) {  // adds a reference, as ATL does
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~CComPtr() { Release(); }
    CComPtr& operator=(const CComPtr& other) noexcept {
        if (this != std::addressof(other)) {
            T* old = p;
            p = other.p;
            if (p) p->AddRef();
            if (old) old->Release();
        }
        return *this;
    }
    CComPtr& operator=(CComPtr&& other) noexcept {
        if (this != std::addressof(other)) {
            Release();
            p = std::exchange(other.p, nullptr);
        }
        return *this;
    }
    T* operator->() const noexcept { return p; }
    operator T*() const noexcept { return p; }
    // The address for an out parameter: the pointer must be empty.
    T** operator&() noexcept { return &p; }
    void Release() noexcept {
        if (T* old = std::exchange(p, nullptr)) old->Release();
    }
    // Takes over a reference the caller owns.
    void Attach(T* raw) noexcept {
        Release();
        p = raw;
    }
    T* Detach() noexcept { return std::exchange(p, nullptr); }
    // QueryInterface into another smart pointer (which must be empty).
    template <class Q>
    HRESULT QueryInterface(REFIID iid, Q** out) const noexcept {
        if (!p) return E_POINTER;
        return p->QueryInterface(iid, reinterpret_cast<void**>(out));
    }

    T* p;
};
