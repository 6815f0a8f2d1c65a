#pragma once
// Benchmarks of the date picker's drop-down calendar on a folder of ten school
// years of notices, against the same calendar with no marks, and of loading
// Qt's Japanese texts at start-up.

#include <string>

namespace bench {

// Makes the school-years folder under workFolder and registers the benchmarks.
void RegisterCalendarBenchmarks(const std::string &workFolder);

// The figures' lines for the report, from the collected timings.
struct CalendarFigureNames {
    static constexpr const char *Marked = "calendar open, school years";
    static constexpr const char *Unmarked = "calendar open, no marks";
    static constexpr const char *FirstOpen = "calendar first open, school years";
    static constexpr const char *Listing = "calendar marks alone, school years";
    static constexpr const char *ListingFloor = "calendar marks floor: bare readdir, school years";
    static constexpr const char *Translation = "Qt translation qtbase_ja: load + install";
};

// How many notices the school-years folder holds (known once registered).
int SchoolYearNotices();

} // namespace bench
