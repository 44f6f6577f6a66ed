// The program's resources as data: dialog templates 103, 129, 130 and 141, menu 138, the popup
// menus built at run time, and the icons (Qt resources under ":/pelio/icons/").
//
// A window passes its template to CDialog:
//     CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(FindDialogTemplate(IDD_ABOUTBOX), parent) {}
// The lookups also make sure the icon resources are registered. GUI thread.
#pragma once

#include <span>

#include <QIcon>

#include "platform/ui/DialogTemplate.h"
#include "res/Resource.h"

namespace pelio {

// nullptr for an unknown id.
const DialogTemplate* FindDialogTemplate(int id);
// Ids of every dialog template, in resource order.
std::span<const int> DialogTemplateIds();

// The popup menus: notification-area icon ("表示(&V)", "終了(&X)"), the log ("ログの書き出し",
// "キャンセル") and the remote browser's list (its seven commands).
const MenuTemplate& TrayMenuTemplate();
const MenuTemplate& LogMenuTemplate();
const MenuTemplate& FileMenuTemplate();

// The list view 10011 of the remote browser, in the rectangle of group box 10030. It is not part
// of template 130: the browser creates it when it opens (CDialog::CreateDlgItem).
const ControlTemplate& FileListViewTemplate();

// Icon resource `id` (128, 10002 .. 10006) with its 32 x 32 and 16 x 16 images.
QIcon LoadIcon(int id);
// Registers the icon resources; idempotent (the lookups above call it).
void InitResources();

} // namespace pelio
