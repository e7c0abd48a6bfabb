// Calendar arithmetic for TOML date-times: proleptic Gregorian days since 1970-01-01 and back.
#ifndef TESSERA_PACKAGE_TOML_TIME_H
#define TESSERA_PACKAGE_TOML_TIME_H

#include <cstdint>

namespace tessera::toml {

constexpr int64_t kTicksPerSecond = 10'000'000;

struct CivilDate {
    int64_t year;
    int month; // 1 to 12
    int day;   // 1 to 31
};

// Days from 1970-01-01 to the first of `month` in `year`; callers add (day - 1) so that an
// out-of-range day rolls over into the neighbouring months.
int64_t daysToMonthStart(int64_t year, int month);

CivilDate civilFromDays(int64_t days);

} // namespace tessera::toml

#endif
