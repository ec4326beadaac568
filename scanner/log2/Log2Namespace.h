// One source, two homes: `imagelink` builds the driver log in the global namespace, `acqbridge`
// in the namespace Glyxo (the library target defines QV_LOG2_GLYXO).
#pragma once

#if defined(QV_LOG2_GLYXO)
#define QV_LOG2_BEGIN namespace Glyxo {
#define QV_LOG2_END }
#else
#define QV_LOG2_BEGIN
#define QV_LOG2_END
#endif
