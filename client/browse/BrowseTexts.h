#pragma once
// The texts and control ids of the local library's windows.

#include <string_view>

namespace browse {

inline constexpr std::string_view kRootText = "资料分类";
inline constexpr std::string_view kListPageTitle = "资料目录";
inline constexpr std::string_view kListHeadings = "资料标题,420;时间,150";
inline constexpr std::string_view kHistFavHeadings = "资料标题,400;时间,150";
// The list of a full-text search: a third column with the text around the
// first match.
inline constexpr std::string_view kFullTextListHeadings = "资料标题,300;时间,150;摘要,520";
// The choice beside the search box: search the titles (unchecked, the
// default) or the whole text.
inline constexpr std::string_view kFullTextCheckText = "全文";
inline constexpr std::string_view kFullTextCheckTip = "选中时搜索资料的标题和正文,否则只搜索标题";
inline constexpr std::string_view kIndexingText = "正在为全文搜索建立索引,请稍候……";
inline constexpr std::string_view kIndexingCancelText = "取消";
inline constexpr std::string_view kIndexingFailedText = "建立全文索引失败,请检查磁盘剩余空间!";
inline constexpr std::string_view kFullTextFailedText = "全文搜索失败!";
// The profile key that remembers the choice.
inline constexpr std::string_view kFullTextProfileKey = "Search/FullText";
// At most this many hits of a full-text search are listed, best first.
inline constexpr size_t kMaxFullTextHits = 500;

// The reading theme of the article pages, chosen at the right end of the
// tabs' row (the items are the themes' names).
inline constexpr std::string_view kThemeLabel = "阅读主题";
inline constexpr std::string_view kThemeTip = "文章页的配色: 日间、夜间或护眼";

inline constexpr std::string_view kEmptySearchText = "请输入要搜索的内容!";
inline constexpr std::string_view kArticleDeletedText = "该资料已经被删除,无法浏览!";
inline constexpr std::string_view kFavoritesFullText =
    "您已经有20条收藏条目, 不能再添加新条目, 请您先删除一些旧的条目!";
inline constexpr std::string_view kFavoriteFailedText = "系统异常,收藏失败!";
inline constexpr std::string_view kFavoriteAddedText = "成功添加到您的收藏夹";
inline constexpr std::string_view kConfirmDeleteFavoriteText = "您确定要删除选中的收藏条目吗?";

inline constexpr std::string_view kFavoritesCaption = "我的收藏夹";
inline constexpr std::string_view kHistoryCaption = "浏览历史记录";

// At most this many history entries and favourites.
inline constexpr size_t kMaxHistory = 20;
inline constexpr size_t kMaxFavorites = 20;

// Dialog templates and controls.
inline constexpr int IDD_READING = 132;
inline constexpr int IDD_MATERIAL_LIST = 134;
inline constexpr int IDD_CATEGORY_TREE = 135;
inline constexpr int IDD_HISTORY_FAV = 136;
inline constexpr int IDC_GOTO = 1000;
inline constexpr int IDC_FAVORITES = 1001;
inline constexpr int IDC_CLOSE = 1001;
inline constexpr int IDC_HISTORY = 1002;
inline constexpr int IDC_SEARCH_BOX = 1003;
inline constexpr int IDC_SEARCH = 1004;
inline constexpr int IDC_TABS = 1005;
inline constexpr int IDC_LIST = 1008;
inline constexpr int IDC_TREE = 1009;
inline constexpr int IDC_TOGGLE_CLASS_BAR = 1010;
inline constexpr int IDC_DELETE = 1012;

}  // namespace browse
