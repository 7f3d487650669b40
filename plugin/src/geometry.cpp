// Chip size, bin choices, binning and sub-frame: answered from the values
// the link read, without the driver.
#include <cstdint>

#include "driver_operation.h"

int CCamAPIDll::GetFullDynamicRange(enumZZCAM2 const &, enumWhichCCD2 const &, ULONG &maximum) {
    maximum = m_maxAdu;
    return 0;
}

int CCamAPIDll::CCGetNumBins(enumZZCAM2 const &, enumWhichCCD2 const &, int &count) {
    return LockedOperation([&] {
        count = m_maxBin;
        return 0;
    });
}

int CCamAPIDll::CCGetBinSizeFromIndex(enumZZCAM2 const &, enumWhichCCD2 const &, int const &index, LONG &binX,
                                      LONG &binY) {
    return LockedOperation([&] {
        // Choice i is the square bin i + 1, capped at the maximum bin.
        int64_t bin = static_cast<int64_t>(index) + 1;
        if (bin > m_maxBin) bin = m_maxBin;
        binX = binY = static_cast<LONG>(bin);
        return 0;
    });
}

int CCamAPIDll::CCGetChipSize(enumZZCAM2 const &, enumWhichCCD2 const &, int const &binX, int const &binY,
                              int const &, int &width, int &height, int &) {
    return LockedOperation([&] {
        // A bin of 0 has no binned size: that axis answers 0 and keeps its
        // recorded bin. Dividing in 64 bits keeps INT_MIN / -1 defined.
        auto binned = [](int32_t size, int bin) -> int {
            if (bin == 0) return 0;
            int64_t result = static_cast<int64_t>(size) / bin;
            return result > INT32_MAX ? INT32_MAX : static_cast<int>(result);
        };
        if (binX != 0) m_binX = binX;
        if (binY != 0) m_binY = binY;
        width = binned(m_chipWidth, binX);
        height = binned(m_chipHeight, binY);
        return 0;
    });
}

int CCamAPIDll::CCSetBinnedSubFrame(enumZZCAM2 const &, enumWhichCCD2 const &, int const &left, int const &top,
                                    int const &right, int const &bottom) {
    // Stored as given: the driver judges the region when the exposure starts.
    m_subFrameX = left;
    m_subFrameY = top;
    m_subFrameWidth = static_cast<int32_t>(static_cast<uint32_t>(right) - static_cast<uint32_t>(left));
    m_subFrameHeight = static_cast<int32_t>(static_cast<uint32_t>(bottom) - static_cast<uint32_t>(top));
    return 0;
}

void CCamAPIDll::CCMakeExposureState(int *, enumZZCAM2, int bin, int, int, int) {
    int32_t chosen = (bin < 1 || bin > m_maxBin) ? 1 : bin;
    m_binX = chosen;
    m_binY = chosen;
}
