// Resource identifiers of the installer, shared by the resource script and the code.
#pragma once
#define IDD_ABOUTBOX 100
#define IDD_PATCH_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_GROUP_TITLE 1000
#define IDC_MESSAGE 1001
#define IDC_ABOUT_VERSION 1002
#define IDC_ABOUT_NOTICE 1003
#define IDM_ABOUTBOX 0x0010
