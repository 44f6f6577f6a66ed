/*
 * Holds the dialogs, the menus and one run-time control as constexpr tables and hands them out by
 * id or by accessor. Control and menu item arrays feed the templates declared after them, and the
 * dialog templates feed kDialogs, which FindDialogTemplate searches. Callers get pointers,
 * references or spans into this static data, so there is nothing to free. Icons differ: they live
 * in Qt resources, which InitResources registers once, ahead of a dialog lookup or an icon load.
 */
#include "res/Templates.h"

#include <QtGlobal>

// The icon resources of pelio_res (res/icons.qrc); outside any namespace, as Qt requires.
static void InitPelioIcons()
{
    // Q_INIT_RESOURCE refers to the resource's init function directly, so a linker that takes the
    // icons from a static library cannot drop them as unreferenced.
    Q_INIT_RESOURCE(icons);
}

namespace pelio {

namespace {

constexpr const char* kDialogFont = "ＭＳ Ｐゴシック";
// WS_VISIBLE is part of this base, so a control built on it starts shown; note 1068 spells out
// WS_CHILD | SS_LEFT instead, to start hidden.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kEdit = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kLabel = kChild | SS_LEFT;
constexpr DWORD kButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kDefButton = kChild | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD kCheck = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kDropList = kChild | WS_TABSTOP | CBS_DROPDOWNLIST;
// WS_DISABLED makes the four icon buttons of dialog 130 start greyed out; they take no clicks
// until code enables them.
constexpr DWORD kIconButton = kChild | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON | BS_ICON;
// WS_VISIBLE is left out: dialog 103 adds it for itself, the other three are shown by the code
// that opens them.
constexpr DWORD kDialogFrame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

// Menu bar 138 of the main window.
constexpr MenuItemTemplate kMenuRun[] = {
    {IDM_WWW_OPEN, "WWWの公開(&O)"},
    {IDM_WWW_CLOSE, "WWWの非公開(&E)"},
    {0, nullptr},
    {IDM_IP_UPDATE, "IPアドレスの手動更新(&U)"},
};
// An item with id 0 and a null text is a separator; id 0 with a text, as in kMenu138, opens a
// submenu.
constexpr MenuItemTemplate kMenuHelp[] = {
    {IDM_HELP_ONLINE, "オンラインヘルプ(&L)"},
    {IDM_ABOUT, "バージョン情報(&A)"},
    {0, nullptr},
    {IDM_DEV_STATUS, "開発状況"},
};
// 終了 carries IDOK here, while the tray menu's entry of the same text carries IDM_EXIT, so a
// handler sees two different commands.
constexpr MenuItemTemplate kMenu138[] = {
    {IDOK, "終了(&X)"},        {0, "実行(&R)", kMenuRun},    {IDM_COPY, "コピー(&C)"},
    {IDM_SETTING, "設定(&S)"}, {0, "ヘルプ(&H)", kMenuHelp},
};
constexpr MenuTemplate kMainMenu{IDR_MAIN_MENU, kMenu138};

// Popup menus built at run time.
constexpr MenuItemTemplate kTrayItems[] = {
    {IDM_VIEW, "表示(&V)"},
    {0, nullptr},
    {IDM_EXIT, "終了(&X)"},
};
constexpr MenuItemTemplate kLogItems[] = {
    {IDM_WRITELOG, "ログの書き出し"},
    {0, nullptr},
    {IDM_CANSEL, "キャンセル"},
};
// The first and third entries reuse the ids of buttons 10009 and 10010, so a handler that switches
// on the id serves button and menu alike.
constexpr MenuItemTemplate kFileItems[] = {
    {IDC_UP_DIR, "上位ディレクトリ(&U)"},
    {IDM_SUB_DIR, "下位ディレクトリ(&D)"},
    {IDC_NEW_DIR, "新規ディレクトリ(&N)"},
    {0, nullptr},
    {IDM_FILE_UPLOAD, "アップロード(&P)"},
    {IDM_FILE_DOWNLOAD, "ダウンロード(&G)"},
    {0, nullptr},
    {IDM_FILE_DELETE, "削除(&E)"},
    {IDM_FILE_RENAME, "名前の変更(&R)"},
};
// Id 0, as in the two menus below: they are reached through their accessors, not looked up by
// number.
constexpr MenuTemplate kTrayMenu{0, kTrayItems};
constexpr MenuTemplate kLogMenu{0, kLogItems};
constexpr MenuTemplate kFileMenu{0, kFileItems};

// 103: the main window.
constexpr ControlTemplate kControls103[] = {
    {IDC_LOG_LIST, ControlKind::ListBox, "", 0, 25, 225, 50,
     kChild | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT},
    {IDC_WAN_IP, ControlKind::Edit, "", 135, 5, 85, 15, kEdit | ES_READONLY | ES_CENTER},
    {IDC_LAN_IP, ControlKind::Edit, "", 27, 5, 80, 15, kEdit | ES_READONLY | ES_CENTER},
    {IDC_STATIC, ControlKind::Static, "LAN :", 3, 8, 20, 8, kLabel},
    {IDC_STATIC, ControlKind::Static, "WAN :", 112, 9, 20, 8, kLabel},
};
constexpr DialogTemplate kDialog103{
    IDD_PELIO_DIALOG, "Pelio",    kDialogFont, 9, 225, 75, kDialogFrame | WS_VISIBLE | WS_MINIMIZEBOX | WS_THICKFRAME,
    WS_EX_APPWINDOW,  &kMainMenu, kControls103};

// 129: the settings dialog.
constexpr ControlTemplate kControls129[] = {
    {IDOK, ControlKind::Button, "OK", 35, 279, 50, 14, kDefButton},
    {IDCANCEL, ControlKind::Button, "ｷｬﾝｾﾙ", 88, 279, 50, 14, kButton},
    {IDC_SERVER, ControlKind::Edit, "", 70, 20, 90, 12, kEdit},
    {IDC_USER, ControlKind::Edit, "", 70, 38, 90, 12, kEdit},
    {IDC_PASSWORD, ControlKind::Edit, "", 70, 56, 90, 12, kEdit | ES_PASSWORD},
    {IDC_FTP_FILE, ControlKind::Edit, "", 11, 113, 145, 12, kEdit},
    {IDC_FTP_BROWSE, ControlKind::Button, ".....", 155, 113, 15, 15, kButton},
    {IDC_SERVER_LABEL, ControlKind::Static, "サーバー名", 16, 22, 45, 10, kLabel},
    {IDC_USER_LABEL, ControlKind::Static, "ユーザー名", 15, 41, 45, 10, kLabel},
    {IDC_PASSWORD_LABEL, ControlKind::Static, "パスワード", 15, 59, 45, 10, kLabel},
    {IDC_FTP_FILE_LABEL, ControlKind::Static, "アップロード先のファイル名", 11, 103, 145, 10, kLabel},
    // "publishing to DNS uses none of these files": shown only while the server is a DNS name
    {IDC_DNS_FILES_NOTE, ControlKind::Static, "DNSへの公開では、これらのファイルは使いません。", 11, 128, 165, 8,
     WS_CHILD | SS_LEFT},
    {IDC_ONLINE_FILE, ControlKind::Edit, "", 11, 146, 145, 12, kEdit},
    {IDC_ONLINE_BROWSE, ControlKind::Button, ".....", 154, 146, 15, 15, kButton},
    // Its own quotes around ##### and an ideographic space after them.
    {IDC_ONLINE_LABEL, ControlKind::Static, "オンライン時のファイル（\"#####\"\u3000がIPに変換されます)", 11, 136, 162,
     10, kLabel},
    {IDC_OFFLINE_FILE, ControlKind::Edit, "", 11, 172, 145, 12, kEdit},
    {IDC_OFFLINE_LABEL, ControlKind::Static, "オフライン時のファイル", 11, 162, 100, 10, kLabel},
    {IDC_OFFLINE_BROWSE, ControlKind::Button, ".....", 154, 172, 15, 15, kButton},
    {IDC_TRACE, ControlKind::Edit, "", 11, 196, 85, 12, kEdit},
    {IDC_TRACE_LABEL, ControlKind::Static, "メールサーバ名 (SMTP)", 11, 188, 80, 8, kLabel},
    {IDC_SLEEP_LABEL, ControlKind::Static, "タイマー", 102, 186, 25, 8, kLabel},
    {IDC_IP_MODE, ControlKind::ComboBox, "", 149, 197, 30, 35, kDropList},
    {IDC_IP_MODE_LABEL, ControlKind::Static, "IP", 150, 186, 8, 8, kLabel},
    {IDC_CREATE_WWW_OPEN, ControlKind::Button, "起動時に自動的に公開する。", 11, 212, 155, 10, kCheck},
    {IDC_SLEEP, ControlKind::ComboBox, "", 101, 197, 43, 50, kDropList | WS_VSCROLL},
    {IDC_IP_GET_ONLY, ControlKind::Button, "FTP公開機能を利用しない（IPアドレス取得のみ）", 7, 263, 156, 10, kCheck},
    {IDC_FTP_MODE, ControlKind::ComboBox, "", 70, 74, 91, 74, kDropList},
    {IDC_FTP_GROUP, ControlKind::Button, "FTPの設定", 7, 5, 171, 93, kChild | BS_GROUPBOX},
    {IDC_FTP_MODE_LABEL, ControlKind::Static, "接続モード", 15, 78, 45, 10, kLabel},
    {IDC_EXIT_KEEP, ControlKind::Button, "現状のまま公開/非公開を維持する。", 24, 234, 138, 11,
     kChild | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON},
    {IDC_EXIT_CLOSE, ControlKind::Button, "必ず非公開にする。", 24, 247, 138, 11, kChild | BS_AUTORADIOBUTTON},
    {IDC_EXIT_AUTO, ControlKind::Button, "終了時に自動で公開/非公開を行う", 10, 223, 158, 12, kCheck | WS_GROUP},
};
// WS_GROUP on 1058 opens the radio group and WS_GROUP on 1061 ends it, so 1058 and 1059 exclude
// each other. This rests on the array order: a control inserted before 1061 without WS_GROUP would
// join the group.
constexpr DialogTemplate kDialog129{IDD_SETTING, "設定",       kDialogFont, 9,       183,
                                    300,         kDialogFrame, 0,           nullptr, kControls129};

// 130: the remote file browser. The list view 10011 is created at run time (kFileListView).
constexpr ControlTemplate kControls130[] = {
    {IDC_STATIC, ControlKind::Static, "ﾌｧｲﾙの場所:", 7, 7, 38, 10, kLabel},
    {IDC_LOCATION, ControlKind::Static, "", 49, 7, 151, 11, kLabel, WS_EX_STATICEDGE},
    {IDC_UP_DIR, ControlKind::Button, "", 205, 5, 15, 15, kIconButton},
    {IDC_NEW_DIR, ControlKind::Button, "", 225, 5, 15, 15, kIconButton},
    {IDC_DETAILS_VIEW, ControlKind::Button, "", 245, 5, 15, 15, kIconButton},
    {IDC_LIST_VIEW, ControlKind::Button, "", 260, 5, 15, 15, kIconButton},
    {IDC_CONNECT_GROUP, ControlKind::Button, "接続の設定", 7, 21, 269, 114, kChild | BS_GROUPBOX},
    {IDC_SERVER_LABEL, ControlKind::Static, "サーバー名", 60, 46, 55, 10, kLabel},
    {IDC_SERVER, ControlKind::Edit, "", 116, 42, 90, 12, kEdit},
    {IDC_USER_LABEL, ControlKind::Static, "ユーザー名", 59, 66, 55, 10, kLabel},
    {IDC_USER, ControlKind::Edit, "", 116, 62, 90, 12, kEdit},
    {IDC_PASSWORD_LABEL, ControlKind::Static, "パスワード", 60, 86, 55, 10, kLabel},
    {IDC_PASSWORD, ControlKind::Edit, "", 116, 84, 90, 12, kEdit | ES_PASSWORD},
    {IDC_CUR_DIR_LABEL, ControlKind::Static, "カレントディレクトリ", 60, 106, 55, 10, kLabel},
    {IDC_CUR_DIR, ControlKind::Edit, "", 116, 104, 90, 12, kEdit},
    {IDC_STATIC, ControlKind::Static, "ファイル名:", 7, 145, 33, 10, kLabel},
    {IDC_FILE_NAME, ControlKind::Edit, "", 40, 143, 187, 12, kEdit},
    {IDC_CONNECT, ControlKind::Button, "接続", 231, 142, 45, 15, kButton},
    {IDC_STATIC, ControlKind::Static, "FTPステータス:", 7, 162, 58, 8, kLabel},
    {IDC_STATUS_LIST, ControlKind::ListBox, "", 7, 170, 220, 27,
     kChild | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT},
    {IDOK, ControlKind::Button, "開く", 231, 162, 45, 15, kDefButton},
    {IDCANCEL, ControlKind::Button, "ｷｬﾝｾﾙ", 231, 182, 45, 15, kButton},
};
// Ids need to be unique only within one dialog: 10031 is the status list here and the log list in
// 103, and 10029 labels different texts in 129 and 130.
constexpr DialogTemplate kDialog130{IDD_FTPFILE, "ﾌｧｲﾙを開く", kDialogFont,     9,       283,
                                    203,         kDialogFrame, WS_EX_APPWINDOW, nullptr, kControls130};

// Spans x 7 to 276 and y 21 to 135, exactly like group box 10030, so moving one means moving the
// other. LVS_REPORT starts it with rows and columns, LVS_SINGLESEL limits the selection to one
// row, and LVS_EDITLABELS lets a name be edited in place.
constexpr ControlTemplate kFileListView{IDC_FILE_LIST,
                                        ControlKind::ListView,
                                        "",
                                        7,
                                        21,
                                        269,
                                        114,
                                        kChild | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_EDITLABELS};

// 141: the version dialog.
constexpr ControlTemplate kControls141[] = {
    {IDOK, ControlKind::Button, "OK", 65, 50, 50, 15, kDefButton},
    {IDC_VERSION, ControlKind::Static, "Pelio version  ----", 60, 10, 95, 8, kLabel},
    {IDC_STATIC, ControlKind::Static, "Copyright (C) Tolvarin", 50, 30, 85, 10, kLabel},
    {IDC_STATIC, ControlKind::Static, "", 20, 10, 0, 0, kChild | SS_ICON, 0, IDR_MAINFRAME},
};
// The icon control is declared 0 by 0, since an SS_ICON static takes its size from the picture,
// here icon 128 in the last field.
constexpr DialogTemplate kDialog141{
    IDD_ABOUTBOX, "Pelio - バージョン情報", kDialogFont, 9, 190, 73, kDialogFrame, 0, nullptr, kControls141};

// A new dialog has to be entered both here and in kDialogIds, in the same order: the lookup
// searches this array, while DialogTemplateIds returns the other.
constexpr const DialogTemplate* kDialogs[] = {&kDialog103, &kDialog129, &kDialog130, &kDialog141};
constexpr int kDialogIds[] = {IDD_PELIO_DIALOG, IDD_SETTING, IDD_FTPFILE, IDD_ABOUTBOX};

} // namespace

void InitResources()
{
    // A function-local static is initialized once, on the first call, so later calls skip the
    // lambda.
    static const bool done = [] {
        InitPelioIcons();
        return true;
    }();
    (void)done;
}

// Compares ids in array order: 130 matches the third entry, while 138 is a menu id, matches none
// and gives nullptr.
const DialogTemplate* FindDialogTemplate(int id)
{
    // Registered before a template is handed out, because template 141 refers to icon 128.
    InitResources();
    for (const DialogTemplate* dialog : kDialogs) {
        if (dialog->id == id)
            return dialog;
    }
    return nullptr;
}

std::span<const int> DialogTemplateIds()
{
    return kDialogIds;
}

const MenuTemplate& TrayMenuTemplate()
{
    return kTrayMenu;
}

const MenuTemplate& LogMenuTemplate()
{
    return kLogMenu;
}

const MenuTemplate& FileMenuTemplate()
{
    return kFileMenu;
}

const ControlTemplate& FileListViewTemplate()
{
    return kFileListView;
}

QIcon LoadIcon(int id)
{
    // Has to precede the load, which needs the icon resources to be registered.
    InitResources();
    return LoadResourceIcon(id);
}

} // namespace pelio
