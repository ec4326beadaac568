// The class library's GDI wrappers: objects that own their handles, device contexts.
#include <afxwin.h>

BOOL CGdiObject::Attach(HGDIOBJ hObject) {
    // Refuses a null handle and refuses while a handle is held, so an owned handle is never
    // silently replaced.
    if (!hObject || m_hObject) return FALSE;
    m_hObject = hObject;
    return TRUE;
}

// Gives up ownership without deleting the handle.
HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ handle = m_hObject;
    m_hObject = nullptr;
    return handle;
}

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    // Detaches first, so m_hObject is null whatever ::DeleteObject answers. The destructor calls
    // this, so an attached object's handle is freed with the object.
    BOOL deleted = ::DeleteObject(Detach());
    return deleted;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight) {
    // Answers FALSE when creation gives no bitmap or when a handle is already held.
    return Attach(::CreateCompatibleBitmap(pDC ? pDC->m_hDC : nullptr, nWidth, nHeight));
}

CDC::~CDC() {
    // Only a DC made by CreateCompatibleDC is deleted here. Attached and temporary DCs are left
    // for their owner, such as ReleaseDC for one from GetDC.
    if (m_hDC && m_created) ::DeleteDC(m_hDC);
}

BOOL CDC::Attach(HDC hDC) {
    if (!hDC || m_hDC) return FALSE;
    m_hDC = hDC;
    return TRUE;
}

HDC CDC::Detach() {
    HDC hDC = m_hDC;
    m_hDC = nullptr;
    m_created = false;
    return hDC;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) {
    if (m_hDC) return FALSE;
    m_hDC = ::CreateCompatibleDC(pDC ? pDC->m_hDC : nullptr);
    // A null pDC asks for a memory DC compatible with the screen; m_created marks the handle for
    // deletion by the destructor.
    m_created = m_hDC != nullptr;
    return m_created;
}

BOOL CDC::DeleteDC() {
    if (!m_hDC) return FALSE;
    // Deletes whatever DC is held, whether it was created or attached.
    return ::DeleteDC(Detach());
}

// The previous object comes back as a thread-owned temporary of its own type. Types other than
// bitmap, font and brush answer null even though the selection was made.
CGdiObject* CDC::SelectObject(CGdiObject* pObject) {
    HGDIOBJ old = ::SelectObject(m_hDC, pObject ? pObject->m_hObject : nullptr);
    if (!old) return nullptr;
    switch (::GetObjectType(old)) {
        case OBJ_BITMAP: return CBitmap::FromHandle(static_cast<HBITMAP>(old));
        case OBJ_FONT: return CFont::FromHandle(static_cast<HFONT>(old));
        case OBJ_BRUSH: return CBrush::FromHandle(static_cast<HBRUSH>(old));
        default: return nullptr;
    }
}

CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
    HGDIOBJ old = ::SelectObject(m_hDC, pBitmap ? pBitmap->m_hObject : nullptr);
    // The returned object is a temporary that never deletes the previous bitmap; it is valid only
    // until the thread's temporaries are freed.
    return old ? CBitmap::FromHandle(static_cast<HBITMAP>(old)) : nullptr;
}

CFont* CDC::SelectObject(CFont* pFont) {
    HGDIOBJ old = ::SelectObject(m_hDC, pFont ? pFont->m_hObject : nullptr);
    return old ? CFont::FromHandle(static_cast<HFONT>(old)) : nullptr;
}

CBrush* CDC::SelectObject(CBrush* pBrush) {
    HGDIOBJ old = ::SelectObject(m_hDC, pBrush ? pBrush->m_hObject : nullptr);
    return old ? CBrush::FromHandle(static_cast<HBRUSH>(old)) : nullptr;
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr) {
    // A brush is created and deleted on every call.
    HBRUSH brush = ::CreateSolidBrush(clr);
    ::FillRect(m_hDC, lpRect, brush);
    ::DeleteObject(brush);
}
