// Rows from the input: lines "ClassID,ParentID". The tree must place each
// row at most once, parents before children, a child's parent being a row
// whose ClassID is the child's ParentID, and every top-level row placed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/browse/CategoryTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> ids, parents;
    // The 4096-row cap bounds the work per input. A final line without a newline empties the text
    // and ends the loop.
    while (!text.empty() && ids.size() < 4096) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const size_t comma = line.find(',');
        ids.emplace_back(line.substr(0, comma));
        // A line without a comma gets an empty ParentID. For example, "7" gives ClassID "7" and
        // ParentID "".
        parents.emplace_back(comma == std::string_view::npos ? std::string_view()
                                                             : line.substr(comma + 1));
    }
    std::vector<CCategoryKey> keys;
    size_t tops = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        keys.push_back({ids[i], parents[i]});
        tops += parents[i] == kTopLevelParentID;
    }
    const std::vector<CCategoryNode> nodes = BuildCategoryTree(keys);
    // seen is indexed by input row, so a row placed twice aborts at the next check.
    std::vector<bool> seen(keys.size());
    size_t placed_tops = 0;
    // Parents must come first, so a child's parent index is always below its own. Its depth is the
    // parent's plus one, and the parent's ClassID equals the child's ParentID.
    for (size_t i = 0; i < nodes.size(); ++i) {
        const CCategoryNode& n = nodes[i];
        if (n.row >= keys.size() || seen[n.row]) {
            std::abort();
        }
        seen[n.row] = true;
        if (n.parent == CCategoryNode::kNoParent) {
            // A node without a parent must sit at depth 1 and come from a top-level row.
            if (n.depth != 1 || keys[n.row].ParentID != kTopLevelParentID) {
                std::abort();
            }
            ++placed_tops;
        } else if (n.parent >= i || nodes[n.parent].depth + 1 != n.depth ||
                   keys[nodes[n.parent].row].ClassID != keys[n.row].ParentID) {
            std::abort();
        }
    }
    if (placed_tops != tops) {
        std::abort();
    }
    return 0;
}
