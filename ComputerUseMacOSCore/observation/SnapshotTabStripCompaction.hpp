#pragma once

#include <set>

namespace corvane {

/// Which children of a browser tab strip are rendered, and how many tabs are left out.
struct SnapshotTabStripCompaction {
    std::set<int> retainedIndexes;  ///< 0-based positions in the parent's child list
    int omittedCount = 0;

    friend bool operator==(const SnapshotTabStripCompaction&, const SnapshotTabStripCompaction&) = default;
};

}  // namespace corvane
