/* Reads and drives the installer's live windows for the dialog tests, through the Win32 API.
 *   dlgprobe list TITLE          waits for a top-level window titled TITLE (10 s) and prints
 *                                "caption\tTITLE", then "ID\tTEXT" for each child, as UTF-8
 *   dlgprobe syscommand TITLE ID posts WM_SYSCOMMAND ID to that window
 *   dlgprobe gone TITLE          waits until no window has that title (10 s)
 *   dlgprobe hwnd TITLE          prints the X window id Wine gives that window
 *   dlgprobe hold PATH SECONDS   holds the file open without sharing, as a running game does;
 *                                prints "held" once it is open
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void PrintUtf8(const wchar_t* text) {
  char buffer[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
  if (n > 0) fwrite(buffer, 1, (size_t)(n - 1), stdout);
}

static HWND Find(const wchar_t* title, int waitMs) {
  for (int waited = 0;; waited += 100) {
    HWND window = FindWindowW(NULL, title);
    if (window != NULL && IsWindowVisible(window)) return window;
    if (waited >= waitMs) return NULL;
    Sleep(100);
  }
}

static BOOL CALLBACK PrintChild(HWND child, LPARAM parent) {
  if (GetParent(child) != (HWND)parent) return TRUE;
  wchar_t text[2048];
  GetWindowTextW(child, text, 2048);
  printf("%d\t", GetDlgCtrlID(child));
  PrintUtf8(text);
  printf("\n");
  return TRUE;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  if (wcscmp(argv[1], L"hold") == 0 && argc > 3) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    printf("held\n");
    fflush(stdout);
    Sleep((DWORD)_wtoi(argv[3]) * 1000);
    CloseHandle(file);
    return 0;
  }
  if (wcscmp(argv[1], L"gone") == 0) {
    for (int waited = 0; waited < 10000; waited += 100, Sleep(100))
      if (FindWindowW(NULL, argv[2]) == NULL) return 0;
    return 1;
  }
  HWND window = Find(argv[2], 10000);
  if (window == NULL) {
    fprintf(stderr, "no window\n");
    return 1;
  }
  if (wcscmp(argv[1], L"list") == 0) {
    wchar_t text[2048];
    GetWindowTextW(window, text, 2048);
    printf("caption\t");
    PrintUtf8(text);
    printf("\n");
    EnumChildWindows(window, PrintChild, (LPARAM)window);
    return 0;
  }
  if (wcscmp(argv[1], L"syscommand") == 0 && argc > 3) {
    PostMessageW(window, WM_SYSCOMMAND, (WPARAM)_wtoi(argv[3]), 0);
    return 0;
  }
  if (wcscmp(argv[1], L"hwnd") == 0) {
    HANDLE x = GetPropW(window, L"__wine_x11_whole_window");
    printf("%lu\n", (unsigned long)(ULONG_PTR)x);
    return 0;
  }
  return 2;
}
