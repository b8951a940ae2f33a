#include "client/browse/CategoryTree.h"

#include <functional>
#include <queue>
#include <string>
#include <unordered_map>

#include "material/TableRecords.h"
#include "tabula/DbRecordSet.h"

namespace {
struct StringViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The placed rows in placement order: for each its row index and the
// placement-order index of its parent (kNoParent at the top).
struct CPlacement {
    std::vector<size_t> rows;
    std::vector<size_t> parents;
};

// Places the top-level rows, then again and again the earliest waiting row
// whose parent category is placed.
CPlacement PlaceCategories(std::span<const CCategoryKey> rows) {
    const size_t n = rows.size();
    CPlacement placement;
    placement.rows.reserve(n);
    placement.parents.reserve(n);

    // The first placed category of each ClassID.
    std::unordered_map<std::string_view, size_t, StringViewHash, std::equal_to<>> firstPlaced;
    firstPlaced.reserve(n);
    // Rows still waiting, by the ClassID they name as parent (in table order).
    std::unordered_map<std::string_view, std::vector<size_t>, StringViewHash, std::equal_to<>>
        waiting;

    auto place = [&](size_t row, size_t parent) {
        const size_t at = placement.rows.size();
        placement.rows.push_back(row);
        placement.parents.push_back(parent);
        firstPlaced.try_emplace(rows[row].ClassID, at);
        return at;
    };

    for (size_t i = 0; i < n; ++i) {
        if (rows[i].ParentID == kTopLevelParentID) {
            place(i, CCategoryNode::kNoParent);
        } else {
            waiting[rows[i].ParentID].push_back(i);
        }
    }

    // Rows whose parent is placed, earliest table row first.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
    auto release = [&](std::string_view class_id) {
        auto it = waiting.find(class_id);
        if (it == waiting.end()) {
            return;
        }
        for (size_t row : it->second) {
            ready.push(row);
        }
        waiting.erase(it);
    };
    for (const auto& [class_id, at] : firstPlaced) {
        (void)at;
        release(class_id);
    }
    while (!ready.empty()) {
        const size_t row = ready.top();
        ready.pop();
        const size_t parent = firstPlaced.find(rows[row].ParentID)->second;
        const bool newClass = !firstPlaced.contains(rows[row].ClassID);
        place(row, parent);
        if (newClass) {
            release(rows[row].ClassID);
        }
    }
    return placement;
}

// The placed categories depth first: a parent before its children, the
// children of each in placement order.
std::vector<CCategoryNode> DepthFirstNodes(const CPlacement& placement) {
    const size_t placed = placement.rows.size();
    std::vector<std::vector<size_t>> children(placed);
    std::vector<size_t> tops;
    for (size_t at = 0; at < placed; ++at) {
        if (placement.parents[at] == CCategoryNode::kNoParent) {
            tops.push_back(at);
        } else {
            children[placement.parents[at]].push_back(at);
        }
    }
    std::vector<CCategoryNode> nodes;
    nodes.reserve(placed);
    struct Frame {
        size_t at;
        size_t parentNode;
        int depth;
    };
    std::vector<Frame> stack;
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        stack.push_back({*it, CCategoryNode::kNoParent, 1});
    }
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        const size_t node = nodes.size();
        nodes.push_back({placement.rows[f.at], f.parentNode, f.depth});
        const auto& kids = children[f.at];
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            stack.push_back({*it, node, f.depth + 1});
        }
    }
    return nodes;
}
}  // namespace

std::vector<CCategoryNode> BuildCategoryTree(std::span<const CCategoryKey> rows) {
    return DepthFirstNodes(PlaceCategories(rows));
}

std::vector<CCategoryKey> CategoryKeysOf(const CDbRecordSet& set) {
    std::vector<CCategoryKey> keys;
    keys.reserve(set.GetCount());
    for (size_t i = 0; i < set.GetCount(); ++i) {
        const auto* row = set.GetAs<CTableRecordFS_NewsClass>(i);
        if (row) {
            keys.push_back({row->m_ClassID.GetValue(), row->m_ParentID.GetValue()});
        } else {
            // Never top-level and never a parent that can be placed.
            keys.push_back({std::string_view(), std::string_view("\0", 1)});
        }
    }
    return keys;
}
