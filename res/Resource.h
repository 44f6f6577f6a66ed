// Numeric ids of the resources: dialog templates, the menu, icons, controls and commands.
// The numbers are fixed: code, tests and templates speak the same ones.
#pragma once

namespace pelio {

// Dialog templates.
inline constexpr int IDD_PELIO_DIALOG = 103; // main window
inline constexpr int IDD_SETTING = 129;      // settings dialog
inline constexpr int IDD_FTPFILE = 130;      // remote file browser
inline constexpr int IDD_ABOUTBOX = 141;     // version dialog

// Menu bar of the main window.
inline constexpr int IDR_MAIN_MENU = 138;

// Icons.
inline constexpr int IDR_MAINFRAME = 128;      // application icon
inline constexpr int IDI_FOLDER = 10002;       // closed yellow folder: directory rows
inline constexpr int IDI_FOLDER_UP = 10003;    // folder with an upward arrow: button 10009
inline constexpr int IDI_NEW_FOLDER = 10004;   // folder: button 10010
inline constexpr int IDI_VIEW_LIST = 10005;    // window with a grid of items: button 10025
inline constexpr int IDI_VIEW_DETAILS = 10006; // window with rows of lines: button 10024

// Main window menu commands.
inline constexpr int IDM_SETTING = 32773;
inline constexpr int IDM_WWW_OPEN = 32778;
inline constexpr int IDM_WWW_CLOSE = 32779;
inline constexpr int IDM_IP_UPDATE = 32780;
inline constexpr int IDM_VIEW = 32781;
inline constexpr int IDM_EXIT = 32782;
inline constexpr int IDM_COPY = 32783;
inline constexpr int IDM_HELP_ONLINE = 32784;
inline constexpr int IDM_ABOUT = 32785;
inline constexpr int IDM_DEV_STATUS = 32786;
inline constexpr int IDM_WRITELOG = 32787;
inline constexpr int IDM_CANSEL = 32788;

// Main window (103) and version dialog (141).
inline constexpr int IDC_WAN_IP = 1045;
inline constexpr int IDC_LAN_IP = 1046;
inline constexpr int IDC_LOG_LIST = 10031;
inline constexpr int IDC_VERSION = 1053;

// Settings dialog (129).
inline constexpr int IDC_ONLINE_FILE = 1032;
inline constexpr int IDC_FTP_FILE = 1033;
inline constexpr int IDC_ONLINE_BROWSE = 1034;
inline constexpr int IDC_FTP_BROWSE = 1035;
inline constexpr int IDC_OFFLINE_FILE = 1036;
inline constexpr int IDC_OFFLINE_BROWSE = 1037;
inline constexpr int IDC_TRACE = 1038;
inline constexpr int IDC_IP_MODE = 1049;
inline constexpr int IDC_CREATE_WWW_OPEN = 1050;
inline constexpr int IDC_SLEEP = 1052;
inline constexpr int IDC_IP_GET_ONLY = 1054;
inline constexpr int IDC_FTP_GROUP = 1055;
inline constexpr int IDC_FTP_MODE = 1056;
inline constexpr int IDC_EXIT_KEEP = 1058;  // "現状のまま公開/非公開を維持する。"
inline constexpr int IDC_EXIT_CLOSE = 1059; // "必ず非公開にする。"
inline constexpr int IDC_EXIT_AUTO = 1061;
inline constexpr int IDC_FTP_FILE_LABEL = 1062;
inline constexpr int IDC_ONLINE_LABEL = 1063;
inline constexpr int IDC_OFFLINE_LABEL = 1064;
inline constexpr int IDC_TRACE_LABEL = 1065;
inline constexpr int IDC_SLEEP_LABEL = 1066;
inline constexpr int IDC_IP_MODE_LABEL = 1067;
inline constexpr int IDC_DNS_FILES_NOTE = 1068; // shown while the server is a DNS name

// Shared by the settings dialog (129) and the remote browser (130).
inline constexpr int IDC_SERVER = 10018;
inline constexpr int IDC_USER = 10019;
inline constexpr int IDC_PASSWORD = 10020;
inline constexpr int IDC_SERVER_LABEL = 10026;
inline constexpr int IDC_USER_LABEL = 10027;
inline constexpr int IDC_PASSWORD_LABEL = 10028;
inline constexpr int IDC_FTP_MODE_LABEL = 10029; // 129: "接続モード"
inline constexpr int IDC_CUR_DIR_LABEL = 10029;  // 130: "カレントディレクトリ"

// Remote browser (130) and its context menu.
inline constexpr int IDC_CONNECT = 10008;
inline constexpr int IDC_UP_DIR = 10009;    // button, and menu "上位ディレクトリ(&U)"
inline constexpr int IDC_NEW_DIR = 10010;   // button, and menu "新規ディレクトリ(&N)"
inline constexpr int IDC_FILE_LIST = 10011; // list view, created at run time
inline constexpr int IDC_CUR_DIR = 10021;
inline constexpr int IDC_FILE_NAME = 10022;
inline constexpr int IDC_LOCATION = 10023;
inline constexpr int IDC_DETAILS_VIEW = 10024;
inline constexpr int IDC_LIST_VIEW = 10025;
inline constexpr int IDC_CONNECT_GROUP = 10030;
inline constexpr int IDC_STATUS_LIST = 10031;
inline constexpr int IDM_FILE_DELETE = 10012;
inline constexpr int IDM_FILE_DOWNLOAD = 10013;
inline constexpr int IDM_FILE_UPLOAD = 10014;
inline constexpr int IDM_SUB_DIR = 10016;
inline constexpr int IDM_FILE_RENAME = 10017;

} // namespace pelio
