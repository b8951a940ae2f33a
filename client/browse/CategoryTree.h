#pragma once
// The category tree computed from the rows of FS_NewsClass, without any
// widget: the client's tree view and the zel-store tool show what this
// returns.
//
// Placement: top-level rows (ParentID exactly "0") come first, in table
// order. Then, again and again, the earliest row (in table order) whose
// parent category is already placed is placed as the last child of the first
// placed category with that ClassID. So siblings keep their table order even
// when a child is listed before its parent. Rows whose ParentID names no
// category that can be placed (an unknown parent, or a cycle of ParentIDs)
// are left out of the tree. Comparisons are exact and byte-wise.
//
// Runs in O(n log n) for n rows, whatever their order and depth.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

class CDbRecordSet;

// The two fields of a category row the tree is built from.
struct CCategoryKey {
    std::string_view ClassID;
    std::string_view ParentID;
};

// One node of the tree, in display order (depth first, a parent before its
// children, children in placement order).
struct CCategoryNode {
    static constexpr size_t kNoParent = static_cast<size_t>(-1);
    size_t row;     // index of the row in the input
    size_t parent;  // index of the parent node in the result; kNoParent at the top
    int depth;      // 1 for a top-level category
};

// The ParentID that marks a top-level category.
inline constexpr std::string_view kTopLevelParentID = "0";

std::vector<CCategoryNode> BuildCategoryTree(std::span<const CCategoryKey> rows);

// The keys of a record set of CTableRecordFS_NewsClass rows; they point into
// the records and stay valid while the set is unchanged. A record of another
// class gives empty keys (and is left out of the tree).
std::vector<CCategoryKey> CategoryKeysOf(const CDbRecordSet& set);
