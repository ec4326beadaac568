// CMap: the 16-bit lookup table of the tone map and its curve shapes.
#include "wia/tonemap/Map.h"

#include <algorithm>
#include <cmath>

namespace ZQWIA {

namespace {

// The tone map's rounding: ⌊x + 0.499⌋.
int64_t Round(double x) { return static_cast<int64_t>(std::floor(x + 0.499)); }

}  // namespace

// Both white points and the maximum start at entries − 1, so 256 entries give n = 255, and the
// table starts as the identity.
CMap::CMap(size_t entries)
    : m_whiteInput(static_cast<LONG>(entries) - 1),
      m_whiteOutput(static_cast<LONG>(entries) - 1),
      m_table(entries),
      m_max(static_cast<LONG>(entries) - 1) {
    for (size_t i = 0; i < entries; ++i) m_table[i] = static_cast<uint16_t>(i);
}

void CMap::Set(size_t i, int64_t value) {
    // Out-of-range positions are silently ignored.
    if (i >= m_table.size()) return;
    // The value is clamped before narrowing, so negative or oversized values never wrap in the
    // 16-bit entry.
    m_table[i] = static_cast<uint16_t>(std::clamp<int64_t>(value, 0, m_max));
}

void CMap::LinearFill(LONG a, LONG b, int64_t va, int64_t vb) {
    a = std::clamp<LONG>(a, 0, m_max);
    b = std::clamp<LONG>(b, 0, m_max);
    // After clamping, an empty or reversed range writes only position a, with va.
    if (a >= b) {
        Set(static_cast<size_t>(a), va);
        return;
    }
    // The values are scaled by 2^15 and the step is truncated once, so a = 0, b = 4, va = 0, vb =
    // 10 gives step 81920 and the values 0, 2, 5, 7, 10.
    int64_t accumulator = va * 32768;
    const int64_t step = ((vb - va) * 32768) / (b - a);
    for (LONG p = a; p <= b; ++p) {
        Set(static_cast<size_t>(p), accumulator >> 15);
        accumulator += step;
    }
}

void CMap::SetGamma(double gamma) {
    if (gamma >= 0.99 && gamma <= 1.01) {
        for (size_t i = 0; i < m_table.size(); ++i) m_table[i] = static_cast<uint16_t>(i);
        return;
    }
    const LONG n = m_max;
    auto value = [&](LONG p) {
        double v = std::floor(std::pow(static_cast<double>(p) / n, 1.0 / gamma) * n + 0.5);
        return std::min<int64_t>(static_cast<int64_t>(v), n);
    };
    // Samples are taken every size/256 positions, at least 1. With 65536 entries the step is 256,
    // and the last segment is cut off at n.
    const LONG step = std::max<LONG>(static_cast<LONG>(m_table.size() / 256), 1);
    for (LONG p = 0; p <= n; p += step) {
        LONG next = std::min(p + step, n);
        LinearFill(p, next, value(p), value(next));
    }
    m_table[0] = 0;
}

void CMap::SetGammaWithSlopeLimit(double gamma, double maxSlope) {
    SetGamma(gamma);
    // Finds the first position whose value over position is at most maxSlope. If there is none,
    // the gamma curve is left unchanged.
    for (LONG i = 1; i <= m_max; ++i) {
        if (static_cast<double>(m_table[static_cast<size_t>(i)]) / i <= maxSlope) {
            LinearFill(0, i, 0, m_table[static_cast<size_t>(i)]);
            return;
        }
    }
}

void CMap::SetPoints(const std::vector<std::pair<LONG, LONG>>& points) {
    if (points.empty()) return;
    for (LONG p = 0; p < points.front().first && p <= m_max; ++p) Set(static_cast<size_t>(p), points.front().second);
    for (size_t k = 0; k + 1 < points.size(); ++k)
        LinearFill(points[k].first, points[k + 1].first, points[k].second, points[k + 1].second);
    // With one point the segment loop writes nothing, so the point itself is set here.
    if (points.size() == 1) Set(static_cast<size_t>(std::clamp<LONG>(points.front().first, 0, m_max)), points.front().second);
    for (LONG p = std::max<LONG>(points.back().first + 1, 0); p <= m_max; ++p)
        Set(static_cast<size_t>(p), points.back().second);
}

void CMap::FillRange() {
    const LONG n = m_max;
    for (LONG p = 0; p <= m_blackInput && p <= n; ++p) Set(static_cast<size_t>(p), 0);
    LinearFill(m_blackInput, m_whiteInput, 0, n);
    for (LONG p = std::max<LONG>(m_whiteInput, 0); p <= n; ++p) Set(static_cast<size_t>(p), n);
    // Here 128 with n = 255 and a white output of 200 becomes ⌊100.39 + 0.499⌋ = 100.
    if (m_whiteOutput != n) {
        for (size_t i = 0; i < m_table.size(); ++i) {
            int64_t v = Round(static_cast<double>(m_table[i]) / n * m_whiteOutput);
            m_table[i] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, m_whiteOutput));
        }
    }
}

}  // namespace ZQWIA
