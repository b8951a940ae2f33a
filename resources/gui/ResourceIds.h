#pragma once
// Resource identifiers of the client and the texts, images and menus they
// stand for. Numbers are the program's command and resource ids; images live
// in the Qt resource file under ":/gui".

#include <array>
#include <string_view>

#include "manifest/ProgramNames.h"  // kProfileOrganisation

namespace res {

// Icons, bitmaps, pictures, menus.
inline constexpr int IDR_MAINFRAME = 128;   // application icon, toolbar, document template
inline constexpr int IDB_TOOLBAR = 128;     // the 936 x 35 toolbar strip
inline constexpr int IDR_TRAY_MENU = 140;   // notification-area menu
inline constexpr int IDR_BANNER_JPG = 142;  // start-up banner picture, type "JPG"
inline constexpr std::string_view kBannerResourceType = "JPG";

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_ZELCLIENT_FORM = 101;
inline constexpr int IDD_WEBPAGE = 133;
inline constexpr int IDD_SEARCH = 143;

// Controls.
inline constexpr int IDC_CLOSE_PAGE = 1000;
inline constexpr int IDC_ADD_FAVORITE = 1001;
inline constexpr int IDC_BROWSER_PLACEHOLDER = 1007;
inline constexpr int IDC_SEARCH_KEYWORD = 1014;
inline constexpr int IDC_CLASS_BAR = 123;

// Commands.
inline constexpr int ID_HOME = 32772;
inline constexpr int ID_ONLINE_EXAM = 32774;
inline constexpr int ID_FORUM = 32775;
inline constexpr int ID_UPGRADE = 32776;
inline constexpr int ID_UPDATE_DATA = 32777;
inline constexpr int ID_LOCAL_LIBRARY = 32778;
inline constexpr int ID_FEEDBACK = 32780;
inline constexpr int ID_TRAY_OPEN = 32781;
inline constexpr int ID_TRAY_ABOUT = 32782;
inline constexpr int ID_TRAY_EXIT = 32783;
inline constexpr int ID_WEB_SEARCH = 32785;
inline constexpr int ID_HELP = 57670;
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_FILE_PRINT = 57607;

// Toolbar 128: nine 104 x 35 buttons, no separators, in this order.
inline constexpr int kToolbarButtonWidth = 104;
inline constexpr int kToolbarButtonHeight = 35;
inline constexpr std::array<int, 9> kToolbarButtons = {
    ID_HOME,        ID_LOCAL_LIBRARY, ID_WEB_SEARCH, ID_ONLINE_EXAM, ID_FORUM,
    ID_UPDATE_DATA, ID_UPGRADE,       ID_FEEDBACK,   ID_HELP};
// Pixels of this colour in bitmap 128 are transparent.
inline constexpr int kToolbarMaskRed = 240;
inline constexpr int kToolbarMaskGreen = 239;
inline constexpr int kToolbarMaskBlue = 241;

// String table: command prompts "status text\ntool tip". 32785 has none.
struct CommandString {
    int id;
    std::string_view text;
};
inline constexpr std::array<CommandString, 8> kCommandStrings = {{
    {ID_HOME, "首页\n首页"},
    {ID_LOCAL_LIBRARY, "本地资料库\n本地资料库"},
    {ID_ONLINE_EXAM, "在线考试\n在线考试"},
    {ID_FORUM, "论坛交流\n论坛交流"},
    {ID_UPDATE_DATA, "更新本地资料\n更新本地资料"},
    {ID_UPGRADE, "软件升级\n软件升级"},
    {ID_FEEDBACK, "意见反馈\n意见反馈"},
    {ID_HELP, "帮助信息\n帮助信息"},
}};

// The tool tip of a command: the text after the line break, empty when the
// command has no string.
constexpr std::string_view ToolTipOf(int id) {
    for (const auto& s : kCommandStrings) {
        if (s.id == id) {
            size_t nl = s.text.find('\n');
            return nl == std::string_view::npos ? s.text : s.text.substr(nl + 1);
        }
    }
    return {};
}

// Menu 140: one popup, three items.
inline constexpr std::string_view kTrayMenuTitle = "托盘菜单";
struct MenuItem {
    int id;
    std::string_view text;
};
inline constexpr std::array<MenuItem, 3> kTrayMenuItems = {{
    {ID_TRAY_OPEN, "打开知行匣(&S)"},
    {ID_TRAY_ABOUT, "关于知行匣(&A)"},
    {ID_TRAY_EXIT, "退出(&E)"},
}};

// Strings.
inline constexpr std::string_view IDS_APP_TITLE = "考试知行匣";  // string 57344
inline constexpr std::string_view kDocTemplateString =
    "ZELClient\n\nZELCli\n\n\nZELClient.Document\nZELCli Document";  // string 128
inline constexpr std::string_view kMainWindowTitle = "公务员考试知行匣 v3.0 Beta";
inline constexpr std::string_view kStatusText = "公务员考试知行匣";
inline constexpr std::string_view kToolbarCaption = "工具栏";
inline constexpr std::string_view kClassBarTitle = "资料分类";
inline constexpr std::string_view kTrayTip = "公务员考试知行匣 － 学海苑出品";
inline constexpr std::string_view kAlreadyRunningText = "上一次运行的知行匣还没有关闭,不能重复运行";
inline constexpr std::string_view kAlreadyRunningCaption = "不能重复运行程序";
inline constexpr std::string_view kProfileKey = kProfileOrganisation;
inline constexpr std::string_view kClassBarStateSection = "NewsClassBarState";

// Program-folder files.
inline constexpr std::string_view kSkinFileName = "Royale.ssk";
inline constexpr std::string_view kHelpFileName = "help.html";

// Qt resource paths of the pictures.
inline constexpr std::string_view kQrcBanner = ":/gui/JPG/142";
inline constexpr std::string_view kQrcToolbar = ":/gui/BITMAP/128";
inline constexpr std::string_view kQrcIcon = ":/gui/ICON/128";
inline constexpr std::string_view kQrcIconLarge = ":/gui/ICON/128-64";

}  // namespace res
