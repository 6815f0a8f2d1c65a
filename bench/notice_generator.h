#pragma once
// Made-up notices of a given size for the benchmarks: Japanese lines, two in
// three short, one in three a paragraph that the editor wraps over several rows.

#include "notice_file.h"

#include <cstddef>

namespace bench {

// Lines whose CP932 form (with CR LF) is at least `bytes` long; the same
// every run.
notices::LineList MakeNoticeLines(size_t bytes);

} // namespace bench
