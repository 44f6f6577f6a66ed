/*
 * Ties the application object to its main window and runs it.
 */
#include "app/PelioApp.h"

#include <cstdio>

namespace pelio {

// The window's constructor already uses settings, so that must exist first.
CPelioApp::CPelioApp() : m_dlgMain(*this) {}

bool CPelioApp::InitInstance()
{
    m_dlgMain.DoModal();
    return false;
}

} // namespace pelio
