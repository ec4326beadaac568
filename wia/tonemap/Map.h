// CMap: a lookup table of N unsigned 16-bit entries (N = 256, 1024, 4096 or 65536), initially the
// identity, with the curve shapes the tone map builds from: linear stretches, gamma curves with a
// slope limit at the start, and the range curve between a black and a white point.
//
// Thread-bound: one map per tone-map computation.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace ZQWIA {

class CMap {
public:
    // Throws std::bad_alloc when the table cannot be had.
    explicit CMap(size_t entries);
    virtual ~CMap() = default;

    // The gamma curve, then its start replaced by a straight line up to the first position whose
    // value is at most `maxSlope` times the position.
    virtual void SetGammaWithSlopeLimit(double gamma, double maxSlope);
    // value(p) = (p / n)^(1/gamma) × n, sampled every N / 256 positions and filled linearly in
    // between; the identity for a gamma within 0.99..1.01.
    virtual void SetGamma(double gamma);
    // The piecewise-linear curve through (index, value) points in rising index order, constant
    // before the first and after the last.
    virtual void SetPoints(const std::vector<std::pair<LONG, LONG>>& points);

    size_t Size() const { return m_table.size(); }
    LONG Max() const { return m_max; }
    LONG At(size_t i) const { return m_table[i]; }
    // Writes clamp to 0..n.
    void Set(size_t i, int64_t value);
    // Positions a..b filled from va to vb in 15-bit fixed point (a single position takes va).
    void LinearFill(LONG a, LONG b, int64_t va, int64_t vb);

    // The curve points and the fractions that place them.
    LONG m_blackInput = 0;
    LONG m_whiteInput;
    LONG m_blackOutput = 0;
    LONG m_whiteOutput;
    double m_highlight = 0.7;
    double m_shadow = 0.1;

    // The range curve: 0 up to the black input point, a straight line to n at the white input
    // point, n after it; then, when the white output is not n, every entry scaled to it.
    void FillRange();

private:
    std::vector<uint16_t> m_table;
    LONG m_max;
};

}  // namespace ZQWIA
